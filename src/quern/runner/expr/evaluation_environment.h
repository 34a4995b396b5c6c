// What the interpreter evaluates against: the values of the contexts for
// one job or one step, and what it is told about the run.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/error.h"
#include "common/json_fields.h"
#include "quern/expr/value.h"
#include "quern/model/github_context.h"
#include "quern/model/job_context.h"
#include "quern/model/run.h"
#include "quern/model/step_result.h"
#include "quern/runner/job/job_results.h"

namespace quern::runner {

// A job this one needs: its outputs and result.
struct Needs {
    std::map<std::string, std::string> Outputs;
    std::string Result;

    static constexpr auto JSONFields() {
        return std::make_tuple(common::json::Field{"outputs", &Needs::Outputs},
                               common::json::Field{"result", &Needs::Result});
    }
};

// What a job of a called workflow gave (the `jobs` context): its outputs and
// its result.
struct WorkflowCallResult {
    std::map<std::string, std::string> Outputs;
    std::string Result;

    bool operator==(const WorkflowCallResult&) const = default;

    static constexpr auto JSONFields() {
        return std::make_tuple(common::json::Field{"Outputs", &WorkflowCallResult::Outputs},
                               common::json::Field{"result", &WorkflowCallResult::Result});
    }
};

using StringMap = std::map<std::string, std::string>;

// The contexts; every one may be absent. The maps are referenced, so an
// interpreter sees later changes to them.
struct EvaluationEnvironment {
    const model::GithubContext* Github = nullptr;
    const StringMap* Env = nullptr;
    const model::JobContext* Job = nullptr;
    const std::map<std::string, WorkflowCallResult>* Jobs = nullptr;
    const std::map<std::string, model::StepResult>* Steps = nullptr;
    expr::Object Runner;
    StringMap Secrets;
    StringMap Vars;
    expr::Object Strategy;
    expr::Object Matrix;
    expr::Object Inputs;
    std::map<std::string, runner::Needs> Needs;
    // hashFiles(); without it the function is unknown.
    std::function<common::Result<expr::Value>(const std::vector<std::string>&)> HashFiles;
    bool EnvCS = false;  // env lookups match case
    // Context values of the embedding program, merged last.
    expr::Object CtxData;
};

// The interpreter's configuration: the run and the results of its jobs so
// far, the engine's working directory, and which status rules apply ("job" or
// "step").
struct InterpreterConfig {
    const model::Run* Run = nullptr;
    const JobResults* Results = nullptr;
    std::string WorkingDir;
    std::string Context;
};

}  // namespace quern::runner
