#include "remote_command.hpp"

namespace kelti {

bridge::Outcome execute_ssh_command(const bridge::Arguments&) { return bridge::Outcome::rejection("execute_ssh_command is not available yet"); }

}  // namespace kelti
