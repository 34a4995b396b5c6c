/*
 * Validates the parts of a runner's service and builds its ServiceDefinition, and finds the
 * account an installation is made for. MakeServiceDefinition refuses an instance name outside
 * letters, digits and "_", a user name that is not plain, any path holding a control character and
 * an empty environment file name. It then fills the argument list that later starts svc run in the
 * working directory. InstallingUser is a separate lookup; its result is passed in as the user.
 */
#include "cli/service_definition.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

#include "common/env.h"

namespace skerrow::cli {

namespace {

// ASCII letters, digits and underscore only, so every byte of a multibyte character fails.
bool isWordChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Bytes below 0x20 and DEL (0x7f) count as control characters. The unsigned cast keeps bytes of
// 0x80 and above, which are negative as a signed char, from counting.
bool hasControlCharacter(const std::string& text) {
    return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

common::Result<ServiceDefinition> MakeServiceDefinition(std::string executable, std::string workingDirectory,
                                                        std::string envFile, std::string instance, std::string user) {
    // An empty instance passes, since all_of over nothing is true; that is the machine's one
    // runner.
    if (!std::ranges::all_of(instance, isWordChar)) {
        return common::Fail(common::Errorf("invalid service instance name \"{}\": use letters, digits and \"_\" only",
                                           instance));
    }
    // An empty user is allowed and means root. Otherwise, for example, "ci.bot-1" passes, while
    // "-ci" and "a b" fail.
    const bool plainUser = !user.empty() && user.front() != '-' &&
                           std::ranges::all_of(user, [](char c) { return isWordChar(c) || c == '.' || c == '-'; });
    if (!user.empty() && !plainUser) return common::Fail(common::Errorf("invalid user name \"{}\"", user));
    for (const auto* path : {&executable, &workingDirectory, &envFile}) {
        if (hasControlCharacter(*path)) {
            return common::Fail(common::Errorf("a service cannot use the path \"{}\": it holds a control character",
                                               *path));
        }
    }
    if (envFile.empty()) return common::Fail("the environment file name is empty");

    ServiceDefinition definition;
    definition.Instance = std::move(instance);
    definition.Executable = std::move(executable);
    // The two paths are copied here, not moved, because they are moved into their own fields
    // further down; moving them first would leave empty strings in the arguments.
    definition.Arguments = {"svc", "run", "--working-directory", workingDirectory, "--env-file", envFile};
    if (!definition.Instance.empty()) {
        definition.Arguments.insert(definition.Arguments.end(), {"--instance", definition.Instance});
    }
    definition.WorkingDirectory = std::move(workingDirectory);
    definition.EnvFile = std::move(envFile);
    definition.User = std::move(user);
    return definition;
}

std::string InstallingUser() {
    auto sudoUser = common::LookupEnv("SUDO_USER");
    // Under sudo the service is meant for the account that ran sudo, unless that account was root
    // itself.
    if (sudoUser && !sudoUser->empty() && *sudoUser != "root") return *sudoUser;
    // Root gives the empty name, which the definition reads as running as root.
    if (::getuid() == 0) return {};
    const passwd* entry = ::getpwuid(::getuid());
    // Without a passwd entry the numeric uid is used, e.g. "1001".
    return entry != nullptr ? entry->pw_name : std::to_string(::getuid());
}

}  // namespace skerrow::cli
