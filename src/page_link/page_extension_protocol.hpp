// What the window and its helper inside the web process (src/page_extension/) say to each
// other. Large answers go to the page through the helper: the window writes the answer into
// a sealed memory file and sends its descriptor; the helper makes the page's string from
// the mapped file in one step and settles the waiting call. Both sides include this header.
#pragma once

namespace kelti::page_link::page_extension {

// The helper's library, in the folder the window gives WebKit.
inline constexpr const char* kLibraryName = "libkelti-page-extension.so";

// Sent by the helper once per page it joins: from then on the window sends large answers to
// it rather than serving them as fetched bodies.
inline constexpr const char* kReadyMessage = "kelti-page-extension-ready";

// Sent by the window with one descriptor, the sealed memory file holding the answer's UTF-8
// bytes. Parameters: the document's token, the call's id, whether the call succeeded, and
// the body's kind, "text" or "json" (as in bridge::wire::body_kind_name).
inline constexpr const char* kAnswerMessage = "kelti-answer";
inline constexpr const char* kAnswerParameters = "(sxbs)";

// The page's function, defined by the page's entry point (console/src/native/entryPoint.js), that
// the helper calls with (token, id, ok, kind, text).
inline constexpr const char* kPageFunction = "__KELTI_ANSWER_TEXT__";

}  // namespace kelti::page_link::page_extension
