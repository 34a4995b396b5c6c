// Finding a program on a search path taken from a given environment (a
// step's), not from the engine's own.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "quern/host/container.h"

namespace quern::host {

// A name with a "/" is checked as it is; otherwise each element of env's
// "PATH" ("" means ".") is tried in order. A candidate passes when it exists,
// is not a directory and has an execute bit. Failure: "executable file not
// found in $PATH", or for a name with "/" the failure of its check.
common::Result<std::string> LookPath2(std::string_view file, const EnvMap& env);

}  // namespace quern::host
