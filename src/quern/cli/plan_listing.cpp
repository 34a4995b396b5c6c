/*
 * Renders a planner::Plan as indented text for `quern run --list`. WritePlan numbers the stages
 * from 1. writeRun prints one header line per run, then six-space lines for what the job declares
 * or what would stop it from running here.
 */
#include "quern/cli/plan_listing.h"

#include <ostream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/strings.h"
#include "quern/model/contains_expression.h"
#include "quern/runner/job/run_plan.h"

namespace quern::cli {

namespace {

// Header line: the job ID, the display name only when it differs from the ID, and the workflow
// file. A run without a job definition gets only this line.
void writeRun(const planner::Run& run, const runner::Config& config, std::ostream& output) {
    const auto* job = run.Job();
    auto name = planner::String(run);
    output << "  " << run.JobID;
    if (name != run.JobID) output << " (" << name << ")";
    output << "  [" << run.Workflow->File << "]\n";
    if (job == nullptr) return;
    auto line = [&output](const std::string& text) { output << "      " << text << "\n"; };

    if (auto needs = job->Needs(); !needs.empty()) line(fmt::format("needs: {}", fmt::join(needs, ", ")));
    const auto& condition = job->If.Value;
    // success() is the default condition, so it is not shown.
    if (!condition.empty() && condition != "success()") line("if: " + condition);
    auto [type, invalid] = job->Type();
    // A job whose type cannot be determined gets the reason and no further lines.
    if (invalid) {
        line("cannot run: " + invalid->Message());
        return;
    }
    if (type != model::JobType::Default) {
        line("calls " + job->Uses);
    } else if (model::ContainsExpression(job->RawRunsOn)) {
        line("runs-on holds expressions: decided when it runs");
    } else if (auto labels = job->RunsOn(); !labels) {
        line("cannot run: " + labels.error().Message());
    } else {
        for (const auto& label : *labels) {
            // Platforms keys are lower case, as makeConfig stores them, so the label is lowered
            // before the lookup. A label mapped to an empty image counts as unmapped.
            auto image = config.Platforms.find(common::ToLower(label));
            if (image == config.Platforms.end() || image->second.empty()) {
                line(fmt::format("skipped: runs-on {} is not mapped to this machine (-P {}=-self-hosted maps it)",
                                 label, label));
            }
        }
    }
    if (job->Strategy && model::ContainsExpression(job->Strategy->RawMatrix)) {
        line("matrix holds expressions: its combinations are known when its needs have run");
    } else if (job->Strategy) {
        auto combinations = job->GetMatrixes();
        if (!combinations) {
            line("cannot run: " + combinations.error().Message());
        } else {
            const auto found = combinations->size();
            // Example: 6 combinations with 2 kept by --matrix print "matrix: 2 combination(s), 4
            // left out by --matrix", then the 2 kept ones.
            auto kept = runner::selectMatrixes(std::move(*combinations), config.Matrix);
            auto text = fmt::format("matrix: {} combination(s)", kept.size());
            if (kept.size() < found) text += fmt::format(", {} left out by --matrix", found - kept.size());
            line(text);
            for (const auto& combination : kept) line("  " + model::FormatValue(combination));
        }
    }
    if (!common::TrimSpace(job->RawContinueOnError).empty()) line("continue-on-error: " + job->RawContinueOnError);
}

}  // namespace

void WritePlan(const planner::Plan& plan, const runner::Config& config, std::ostream& output) {
    for (std::size_t i = 0; i < plan.Stages.size(); ++i) {
        output << "stage " << i + 1 << "\n";
        for (const auto& run : plan.Stages[i].Runs) writeRun(run, config, output);
    }
}

}  // namespace quern::cli
