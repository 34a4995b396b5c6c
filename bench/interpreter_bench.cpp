// The engine's expressions against the contexts of a job of 200 steps, as a
// step sees them: evaluations per second through the interpreter (parse, the
// default status check, the contexts as plain data, the result as plain
// data), with the contexts unchanged and with a step output set between
// evaluations.
#include <benchmark/benchmark.h>
#include <boost/json/value.hpp>

#include <string>

#include "quern/runner/expr/interpreter.h"

namespace {

using namespace quern;

struct JobContexts {
    model::GithubContext github;
    runner::StringMap env;
    model::JobContext job;
    std::map<std::string, model::StepResult> steps;
    std::shared_ptr<runner::EvaluationEnvironment> environment = std::make_shared<runner::EvaluationEnvironment>();

    JobContexts() {
        github.EventName = "push";
        github.Ref = "refs/heads/main";
        github.Sha = "0123456789abcdef0123456789abcdef01234567";
        github.Repository = "owner/repo";
        github.Event = boost::json::object{{"ref", "refs/heads/main"}, {"commits", boost::json::array{{{"id", "1"}}}}};
        for (int i = 0; i < 30; ++i) env["VARIABLE_" + std::to_string(i)] = "value " + std::to_string(i);
        job.Status = "success";
        for (int i = 0; i < 199; ++i) steps["step" + std::to_string(i)].Outputs = {{"y", "value"}};
        steps["x"].Outputs = {{"y", "found"}};
        environment->Github = &github;
        environment->Env = &env;
        environment->Job = &job;
        environment->Steps = &steps;
        environment->Matrix = {{"os", "freebsd"}};
    }
};

runner::Interpreter stepInterpreter(const JobContexts& contexts) {
    return runner::Interpreter(contexts.environment, runner::InterpreterConfig{nullptr, nullptr, "/work", "step"});
}

void BM_Interpreter(benchmark::State& state, const char* expression) {
    JobContexts contexts;
    auto interpreter = stepInterpreter(contexts);
    for (auto _ : state) {
        auto value = interpreter.Evaluate(expression, runner::DefaultStatusCheck::Success);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}

// A step sets an output between evaluations.
void BM_InterpreterAfterOutput(benchmark::State& state, const char* expression) {
    JobContexts contexts;
    auto interpreter = stepInterpreter(contexts);
    auto& outputs = contexts.steps["step100"].Outputs;
    int n = 0;
    for (auto _ : state) {
        outputs["n"] = std::to_string(++n);
        auto value = interpreter.Evaluate(expression, runner::DefaultStatusCheck::Success);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_Interpreter, condition, "github.event_name == 'push' && matrix.os != 'windows'");
BENCHMARK_CAPTURE(BM_Interpreter, step_output_200_steps, "steps.x.outputs.y == 'found'");
BENCHMARK_CAPTURE(BM_InterpreterAfterOutput, step_output_200_steps, "steps.x.outputs.y == 'found'");

}  // namespace
