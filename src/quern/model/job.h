// A job of a workflow: its steps, or a call of a reusable workflow, and the
// loosely typed settings read on demand.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/error.h"
#include "common/yaml_node.h"
#include "quern/model/container_spec.h"
#include "quern/model/matrix_value.h"
#include "quern/model/node_decode.h"
#include "quern/model/step.h"
#include "quern/model/strategy.h"
#include "quern/model/workflow_defaults.h"

namespace quern::model {

enum class JobType {
    Default = 0,                 // a job with steps
    LocalReusableWorkflow = 1,   // uses "./.github/workflows/x.yml" or "$/.github/workflows/x.yml"
    RemoteReusableWorkflow = 2,  // uses "owner/repo/.github/workflows/x.yml@ref"
    Invalid = 3,
};

// "default", "local-reusable-workflow", "remote-reusable-workflow";
// "unknown" for any other value.
std::string_view String(JobType type);

// The part name of a job's matrix in its problems.
inline constexpr std::string_view kMatrixPart = "the strategy's matrix";

// A part of a job that does not decode as its accessor reads it.
struct FieldProblem {
    std::string Part;     // "the env of step 'build'"
    std::string Shape;    // "map of text to text"
    common::Error Cause;  // where and why: "line 9, column 11: cannot decode !!map as a string"

    // "cannot read <Part> as <Shape>: <Cause>".
    common::Error Error() const;
};

struct Job {
    std::string Name;
    common::yaml::Node RawNeeds;
    common::yaml::Node RawRunsOn;
    common::yaml::Node Env;
    common::yaml::Node If;
    std::vector<Step> Steps;
    std::string TimeoutMinutes;      // an expression or a number
    std::string RawContinueOnError;  // an expression or a boolean's text
    std::map<std::string, ContainerSpec> Services;
    std::optional<model::Strategy> Strategy;
    common::yaml::Node RawContainer;
    model::Defaults Defaults;
    std::map<std::string, std::string> Outputs;
    std::string Uses;
    std::map<std::string, common::yaml::Node> With;
    common::yaml::Node RawSecrets;  // the scalar "inherit" or a mapping

    // The IDs of the jobs this one waits for.
    std::vector<std::string> Needs() const;
    // The runner labels: a mapping's "labels" (and its "group" when set),
    // else the node as a list or a single label; an error when a part has
    // another shape (runs-on is read after its expressions were evaluated).
    common::Result<std::vector<std::string>> RunsOn() const;
    // The env mapping; empty when it is no mapping.
    std::map<std::string, std::string> Environment() const;
    // A mapping as a container, a scalar as its image; else none.
    std::optional<ContainerSpec> Container() const;
    // The secrets mapping handed to a called workflow; else none.
    std::optional<std::map<std::string, std::string>> Secrets() const;
    // true when secrets is the scalar "inherit".
    bool InheritSecrets() const;
    // The strategy's matrix when it is a mapping: each key's list of values;
    // an error when the mapping has another shape (a key given by an
    // expression, which this engine does not evaluate).
    common::Result<std::optional<std::map<std::string, std::vector<common::yaml::Node>>>> Matrix() const;
    // The combinations the matrix expands to (include and exclude applied).
    // At least one combination.
    common::Result<std::vector<MatrixCombination>> GetMatrixes() const;
    // Decodes every part the accessors above read on demand (needs, runs-on,
    // env, container, secrets, the matrix and each step's env) and gives the
    // parts that do not have their shape. A job without problems reads all
    // of them without a decode failure; one with problems must not run.
    std::vector<FieldProblem> CheckFields() const;
    // Name defaults to the job's ID, an empty if: to "success()".
    void SetDefaults(const std::string& id);
    // The kind of job by Uses; Invalid comes with the reason.
    std::pair<JobType, std::optional<common::Error>> Type() const;

    static constexpr auto YAMLFields() {
        return std::make_tuple(YAMLField{"name", &Job::Name}, YAMLField{"needs", &Job::RawNeeds},
                               YAMLField{"runs-on", &Job::RawRunsOn}, YAMLField{"env", &Job::Env},
                               YAMLField{"if", &Job::If}, YAMLField{"steps", &Job::Steps},
                               YAMLField{"timeout-minutes", &Job::TimeoutMinutes},
                               YAMLField{"continue-on-error", &Job::RawContinueOnError},
                               YAMLField{"services", &Job::Services}, YAMLField{"strategy", &Job::Strategy},
                               YAMLField{"container", &Job::RawContainer}, YAMLField{"defaults", &Job::Defaults},
                               YAMLField{"outputs", &Job::Outputs}, YAMLField{"uses", &Job::Uses},
                               YAMLField{"with", &Job::With}, YAMLField{"secrets", &Job::RawSecrets});
    }
};

}  // namespace quern::model
