// What a step left behind for later steps: its outputs, outcome and
// conclusion. Kept per step ID and written as JSON.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "common/error.h"
#include "common/json_fields.h"

namespace quern::model {

enum class StepStatus {
    Success = 0,
    Failure = 1,
    Skipped = 2,
};

// "success", "failure", "skipped"; "" for any other value.
std::string_view String(StepStatus status);
// The status a word names; else the error "invalid step status %q".
common::Result<StepStatus> ParseStepStatus(std::string_view text);

struct StepResult {
    std::map<std::string, std::string> Outputs;
    StepStatus Conclusion = StepStatus::Success;
    StepStatus Outcome = StepStatus::Success;

    bool operator==(const StepResult&) const = default;

    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"outputs", &StepResult::Outputs}, Field{"conclusion", &StepResult::Conclusion},
                               Field{"outcome", &StepResult::Outcome});
    }
};

}  // namespace quern::model

// A step status is written as its word.
template <>
struct common::json::Codec<quern::model::StepStatus> {
    static void Encode(quern::model::StepStatus status, Writer& out);
    static common::Status Decode(const Node& in, quern::model::StepStatus& out);
};
