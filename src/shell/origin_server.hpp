// The console's own origin: the asset table, and the bodies of large answers, each served
// once to the page that fetches it (see app_requests.hpp for what is answered).
#pragma once

#include <wx/webview.h>

#include <memory>

#include "assets/asset_table.hpp"
#include "base/result.hpp"
#include "page_link/answer_bodies.hpp"

namespace kelti::shell {

// Serves the origin to a web view. On WebKitGTK through WebKit's own scheme callback,
// registered before the view is created; its response streams from the answer's blocks
// without a copy. On Edge, which has no custom schemes, through WebView2's request event
// for the origin's host, once the view has its native backend. Fails with the reason when
// the web view refused.
Done serve_app_origin(wxWebView& view, assets::AssetStore& assets,
                      std::shared_ptr<page_link::AnswerBodies> bodies);

}  // namespace kelti::shell
