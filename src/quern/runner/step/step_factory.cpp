/*
 * Turns a step record into the Step subclass that runs it, choosing by the record's Type(): run
 * steps, container steps, local actions and remote actions each get their own class, built over
 * the same record and run context pointers. Invalid and unknown types build nothing; they fail
 * with an error that names the job and spells out the whole record through describe.
 */
#include "quern/runner/step/step_factory.h"

#include "common/strings.h"
#include "quern/runner/action/step_action_local.h"
#include "quern/runner/action/step_action_remote.h"
#include "quern/runner/action/step_docker.h"
#include "quern/runner/job/run_context.h"
#include "quern/runner/step/step_run.h"

namespace quern::runner {

namespace {

// The step record with its field names, as error messages show it.
std::string describe(const model::Step& step) {
    // The doubled braces print literal braces around the field list; the environment and the with
    // map go through FormatMap, and If shows its raw text.
    return fmt::format(
        "{{ID:{} If:{} Name:{} Uses:{} Run:{} WorkingDirectory:{} Shell:{} Env:{} With:{} ContinueOnError:{} "
        "TimeoutMinutes:{}}}",
        step.ID, step.If.Value, step.Name, step.Uses, step.Run, step.WorkingDirectory, step.Shell,
        common::FormatMap(step.Environment()), common::FormatMap(step.With), step.RawContinueOnError,
        step.TimeoutMinutes);
}

}  // namespace

common::Result<std::unique_ptr<Step>> newStep(model::Step* record, RunContext* rc) {
    switch (record->Type()) {
    // Each branch converts its concrete pointer to unique_ptr<Step> explicitly, so that every
    // return builds the same Result type.
    case model::StepType::Run: return std::unique_ptr<Step>(std::make_unique<StepRun>(record, rc));
    case model::StepType::Docker: return std::unique_ptr<Step>(std::make_unique<StepDocker>(record, rc));
    case model::StepType::LocalAction: return std::unique_ptr<Step>(std::make_unique<StepActionLocal>(record, rc));
    case model::StepType::RemoteAction: return std::unique_ptr<Step>(std::make_unique<StepActionRemote>(record, rc));
    case model::StepType::Invalid:
        return common::Fail(common::Errorf("invalid run/uses syntax for job:{} step:{}", rc->Name, describe(*record)));
    default:
        return common::Fail(common::Errorf("unable to determine how to run job:{} step:{}", rc->Name,
                                           describe(*record)));
    }
}

}  // namespace quern::runner
