#include "ssh/bounded_command.hpp"

#include <libssh2.h>

#include <algorithm>

#include "ssh/exec.hpp"

namespace kelti::ssh {
namespace {

class SessionTimeout {
 public:
  SessionTimeout(Session& session, std::chrono::milliseconds bound) : session_(session) {
    libssh2_session_set_timeout(session_.native(), static_cast<long>(bound.count()));
  }
  ~SessionTimeout() {
    libssh2_session_set_timeout(session_.native(), static_cast<long>(session_.timeout().count()));
  }
  SessionTimeout(const SessionTimeout&) = delete;
  SessionTimeout& operator=(const SessionTimeout&) = delete;

 private:
  Session& session_;
};

}  // namespace

Result<text::TextBlocks> run_command_within(const std::shared_ptr<Session>& session,
                                            const std::string& command, std::size_t output_limit,
                                            std::chrono::milliseconds bound) {
  // A bound of 0 would mean no time-out at all to the library.
  const auto positive = std::max(bound, std::chrono::milliseconds(1));
  const SessionTimeout timeout(*session, positive);
  return run_command(session, command, {output_limit, positive, positive});
}

}  // namespace kelti::ssh
