// The file this process runs: what a service definition names as the program
// to start.
#pragma once

#include <string>

#include "common/error.h"

namespace common {

// The absolute path of the running program's file, as the kernel knows it.
Result<std::string> ExecutablePath();

}  // namespace common
