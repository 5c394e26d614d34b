#include "page_extension/answer_check.hpp"

#include "page_link/app_origin.hpp"
#include "text/utf8.hpp"

namespace kelti::page_extension {

AnswerDecision decide_answer(std::string_view frame_url, std::size_t descriptors,
                             const std::optional<std::string_view>& bytes) {
  using Kind = AnswerDecision::Kind;
  // The window's navigation veto keeps other pages out; should one get in all the same, the
  // console's answers are not its to read.
  if (!page_link::is_app_url(frame_url))
    return {Kind::Drop, {}};
  // From here on the call is the console's own: it ends, with an error when need be, rather
  // than wait for good.
  if (descriptors != 1 || !bytes)
    return {Kind::Reject, kUnreadAnswerText};
  // The page's string is made from the bytes as UTF-8; invalid ones would make it empty,
  // and the call would succeed with nothing.
  if (!text::is_valid_utf8(*bytes))
    return {Kind::Reject, kNotUtf8AnswerText};
  return {Kind::Settle, {}};
}

}  // namespace kelti::page_extension
