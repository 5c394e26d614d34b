// What the helper in the web process does with one answer the window sends it, decided
// without WebKit so that every case is tested on its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kelti::page_extension {

inline constexpr std::string_view kUnreadAnswerText = "kelti bridge: the answer could not be read";
inline constexpr std::string_view kNotUtf8AnswerText =
    "kelti bridge: the answer is not valid UTF-8";

struct AnswerDecision {
  enum class Kind {
    Drop,    // not for this page: the main frame shows another origin than the console's
    Reject,  // settle the call with the error `text`
    Settle,  // settle the call with the answer's bytes
  };
  Kind kind;
  std::string_view text;  // Reject only
};

// For an answer whose token and id could be read: the main frame's URL, how many
// descriptors came with the answer, and its mapped bytes (nothing when the one file could
// not be mapped, or did not come alone).
AnswerDecision decide_answer(std::string_view frame_url, std::size_t descriptors,
                             const std::optional<std::string_view>& bytes);

}  // namespace kelti::page_extension
