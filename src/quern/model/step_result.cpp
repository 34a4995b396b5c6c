/*
 * Maps step statuses to and from their words and plugs that into the JSON codec, so a StepResult's
 * conclusion and outcome are written and read as "success", "failure" or "skipped".
 */
#include "quern/model/step_result.h"

#include "common/json.h"
#include "common/strings.h"

namespace quern::model {

std::string_view String(StepStatus status) {
    switch (status) {
    case StepStatus::Success: return "success";
    case StepStatus::Failure: return "failure";
    case StepStatus::Skipped: return "skipped";
    }
    return "";
}

common::Result<StepStatus> ParseStepStatus(std::string_view text) {
    // Parsing tries each status against String, so both directions share one set of words;
    // matching is exact, and "Success" fails.
    for (auto status : {StepStatus::Success, StepStatus::Failure, StepStatus::Skipped}) {
        if (text == String(status)) return status;
    }
    return common::Fail(common::Errorf("invalid step status {}", common::Quote(text)));
}

}  // namespace quern::model

void common::json::Codec<quern::model::StepStatus>::Encode(quern::model::StepStatus status, Writer& out) {
    out.String(quern::model::String(status));
}

common::Status common::json::Codec<quern::model::StepStatus>::Decode(const Node& in, quern::model::StepStatus& out) {
    // A non-string JSON value fails before any parsing; out changes only when the word parses.
    if (!in.IsString()) return Fail(TypeError("step status", "a string", in));
    auto status = quern::model::ParseStepStatus(in.AsString());
    if (!status) return Fail(status.error());
    out = *status;
    return {};
}
