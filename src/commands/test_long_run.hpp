// test_long_run: holds one worker of the pool for ten seconds, then answers "Done".
#pragma once

#include "bridge/command.hpp"

namespace kelti {

bridge::Outcome test_long_run(const bridge::Arguments& args);

}  // namespace kelti
