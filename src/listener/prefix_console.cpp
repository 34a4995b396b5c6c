/*
 * Builds the prefix once, at construction, from the runner's agent name and registration URL.
 */
#include "listener/prefix_console.h"

namespace skerrow::listener {

PrefixConsole::PrefixConsole(RunnerEnvironment& environment, const protocol::RunnerInstance& instance)
    : environment_(environment), prefix_(fmt::format("{} ( {} ): ", instance.Agent.Name, instance.RegistrationURL)) {}

}  // namespace skerrow::listener
