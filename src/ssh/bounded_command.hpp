// One command on a held session within a short bound of its own: a check's look through
// the session, which must not wait the session's own time-out (half a minute) at any step.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "ssh/session.hpp"
#include "text/text_blocks.hpp"

namespace kelti::ssh {

// run_command with `bound` as the session's time-out for the run, so that the channel's
// opening and its release wait no longer than the output does; the session's own time-out
// is back in place afterwards. The caller holds the session (its lock). A connection that
// vanished without a word fails after about `bound`, or twice that when the channel was
// opened before it vanished.
Result<text::TextBlocks> run_command_within(const std::shared_ptr<Session>& session,
                                            const std::string& command, std::size_t output_limit,
                                            std::chrono::milliseconds bound);

}  // namespace kelti::ssh
