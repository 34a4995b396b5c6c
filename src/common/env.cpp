/*
 * Reads the process environment: one variable through getenv, every entry as a copied string, or a
 * variable read as a boolean by matching its value, ignoring case, against two fixed word lists.
 */
#include "common/env.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "common/strings.h"

extern char** environ;

namespace common {

std::optional<std::string> LookupEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::vector<std::string> Environ() {
    std::vector<std::string> entries;
    // environ ends with a null pointer, which stops the walk.
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

std::optional<bool> LookupEnvBool(const std::string& name) {
    const auto value = LookupEnv(name);
    if (!value) return std::nullopt;
    constexpr std::array<std::string_view, 4> kTrue = {"1", "true", "y", "yes"};
    constexpr std::array<std::string_view, 4> kFalse = {"0", "false", "n", "no"};
    const auto matches = [&](std::string_view word) { return EqualFold(*value, word); };
    if (std::ranges::any_of(kTrue, matches)) return true;
    if (std::ranges::any_of(kFalse, matches)) return false;
    // A set but unrecognised value, such as "on", gives nothing rather than false.
    return std::nullopt;
}

}  // namespace common
