// A step of a job: a script to run or an action (or workflow) to use.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "common/yaml_node.h"
#include "quern/model/node_decode.h"

namespace quern::model {

enum class StepType {
    Run = 0,                     // a script step
    Docker = 1,                  // uses "docker://..."
    LocalAction = 2,             // uses "./..."
    RemoteAction = 3,            // uses "owner/repo@ref"
    LocalReusableWorkflow = 4,   // uses "./.github/workflows/x.yml"
    RemoteReusableWorkflow = 5,  // uses "owner/repo/.github/workflows/x.yml@ref"
    Invalid = 6,                 // neither or both of run and uses
};

// "run", "docker", "local-action", "remote-action", "local-reusable-workflow",
// "remote-reusable-workflow", "invalid"; "unknown" for any other value.
std::string_view String(StepType type);

struct Step {
    std::string ID;
    common::yaml::Node If;
    std::string Name;
    std::string Uses;
    std::string Run;
    std::string WorkingDirectory;
    // The shell as the workflow itself set it (on the step or in defaults);
    // never read from YAML.
    std::string WorkflowShell;
    // The shell finally used.
    std::string Shell;
    common::yaml::Node Env;
    std::map<std::string, std::string> With;
    std::string RawContinueOnError;  // an expression or a boolean's text
    std::string TimeoutMinutes;

    // Name, else Uses, else Run, else ID: the first that is not empty.
    std::string String() const;
    // The env mapping; empty when it is no mapping.
    std::map<std::string, std::string> Environment() const;
    // Environment plus INPUT_<NAME> for every With entry, the name upper-cased
    // with each character other than A-Z, 0-9 and "-" replaced by "_".
    std::map<std::string, std::string> GetEnv() const;
    // The command template of the shell; {0} stands for the script's path.
    std::string ShellCommand() const;
    StepType Type() const;

    static constexpr auto YAMLFields() {
        return std::make_tuple(YAMLField{"id", &Step::ID}, YAMLField{"if", &Step::If}, YAMLField{"name", &Step::Name},
                               YAMLField{"uses", &Step::Uses}, YAMLField{"run", &Step::Run},
                               YAMLField{"working-directory", &Step::WorkingDirectory},
                               YAMLField{"shell", &Step::Shell}, YAMLField{"env", &Step::Env},
                               YAMLField{"with", &Step::With},
                               YAMLField{"continue-on-error", &Step::RawContinueOnError},
                               YAMLField{"timeout-minutes", &Step::TimeoutMinutes});
    }
};

// The variable name an action input is given to: INPUT_ and the name in the
// form described at Step::GetEnv.
std::string InputVariableName(std::string_view input);

}  // namespace quern::model
