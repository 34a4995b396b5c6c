// Reading the process environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace common {

// The variable's value; a variable set to the empty string is found.
std::optional<std::string> LookupEnv(const std::string& name);

// The process environment, "NAME=value" per entry.
std::vector<std::string> Environ();

// The variable as a boolean: true for "1" or, ignoring case, "true", "y",
// "yes"; false for "0" or, ignoring case, "false", "n", "no". Any other value,
// and an unset variable, give nothing.
std::optional<bool> LookupEnvBool(const std::string& name);

}  // namespace common
