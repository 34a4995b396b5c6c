// Fuzzes reading workflow files and action manifests: parse, schema check,
// decode, and the accessors and matrix expansion of every job. Nothing may
// crash; shape problems are reported to a hook that ignores them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quern/model/action.h"
#include "quern/model/decode_failure.h"
#include "quern/model/workflow.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool hooked = [] {
        quern::model::SetDecodeFailureHook([](std::string_view, const common::Error&, const common::yaml::Node&) {});
        return true;
    }();
    (void)hooked;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)quern::model::ReadAction(text);
    auto workflow = quern::model::ReadWorkflow(text, size % 2 == 1);
    if (!workflow) return 0;
    (void)workflow->On();
    (void)workflow->WorkflowDispatchConfig();
    (void)workflow->WorkflowCallConfig();
    for (const auto& id : workflow->GetJobIDs()) {
        auto* job = workflow->GetJob(id);
        (void)job->Type();
        (void)job->Needs();
        (void)job->RunsOn();
        (void)job->Container();
        (void)job->Secrets();
        (void)job->GetMatrixes();
        for (const auto& step : job->Steps) (void)step.GetEnv();
    }
    return 0;
}
