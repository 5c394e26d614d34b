#include "ssh_session.hpp"

namespace kelti {

bridge::Outcome ssh_connect(const bridge::Arguments&) { return bridge::Outcome::rejection("ssh_connect is not available yet"); }

bridge::Outcome disconnect_ssh(const bridge::Arguments&) { return bridge::Outcome::rejection("disconnect_ssh is not available yet"); }

}  // namespace kelti
