#pragma once

#include "bridge/command.hpp"

namespace kelti {

bridge::Outcome socket_send_message(const bridge::Arguments& args);

}  // namespace kelti
