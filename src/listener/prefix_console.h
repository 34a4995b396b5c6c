// A job run's console: each line is written as "<agent name> ( <registration
// URL> ): <line>" to the runner's output.
#pragma once

#include <string>

#include <fmt/core.h>

#include "listener/runner_environment.h"
#include "protocol/runner_settings.h"

namespace skerrow::listener {

class PrefixConsole {
public:
    PrefixConsole(RunnerEnvironment& environment, const protocol::RunnerInstance& instance);

    template <class... Args>
    void Printf(fmt::format_string<Args...> format, Args&&... args) {
        environment_.Write(prefix_ + fmt::format(format, std::forward<Args>(args)...));
    }
    // Without the prefix.
    RunnerEnvironment& Environment() { return environment_; }

private:
    RunnerEnvironment& environment_;
    std::string prefix_;
};

}  // namespace skerrow::listener
