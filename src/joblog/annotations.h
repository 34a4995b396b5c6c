// The run service's records of a finished job: annotations from the job
// record's issues and one step result per step record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_fields.h"
#include "protocol/timeline_record.h"

namespace skerrow::joblog {

// The defaulted == compares all ten members in declaration order, so two annotations are equal
// only when every field matches.
struct Annotation {
    std::string Level;
    std::string Message;
    std::string RawDetails;
    std::string Path;
    bool IsInfrastructureIssue = false;
    std::int64_t StartLine = 0;
    std::int64_t EndLine = 0;
    std::int64_t StartColumn = 0;
    std::int64_t EndColumn = 0;
    std::int64_t StepNumber = 0;

    bool operator==(const Annotation&) const = default;
    // Pairs each member with its camelCase JSON key. Unlike every StepResult field, no field here
    // is marked kOmitEmpty.
    static constexpr auto JSONFields() {
        using common::json::Field;
        using A = Annotation;
        return std::make_tuple(Field{"level", &A::Level}, Field{"message", &A::Message},
                               Field{"rawDetails", &A::RawDetails}, Field{"path", &A::Path},
                               Field{"isInfrastructureIssue", &A::IsInfrastructureIssue},
                               Field{"startLine", &A::StartLine}, Field{"endLine", &A::EndLine},
                               Field{"startColumn", &A::StartColumn}, Field{"endColumn", &A::EndColumn},
                               Field{"stepNumber", &A::StepNumber});
    }
};

// A step as the run service's job completion reports it.
struct StepResult {
    std::string ExternalID;
    std::int64_t Number = 0;
    std::string Name;
    std::string ActionName;
    std::string Status;
    // Optional, so an unset conclusion is kept distinct from an empty string.
    std::optional<std::string> Conclusion;
    std::string StartedAt;
    // Optional for the same reason as Conclusion: an unset completion time is not an empty string.
    std::optional<std::string> CompletedAt;
    std::string CompletedLogURL;
    std::int64_t CompletedLogLines = 0;
    std::vector<Annotation> Annotations;

    // The comparison also covers Annotations, compared element by element through Annotation's ==.
    bool operator==(const StepResult&) const = default;
    static constexpr auto JSONFields() {
        using common::json::Field;
        using common::json::kOmitEmpty;
        using S = StepResult;
        // Pairs each member with its snake_case JSON key, and every field here carries kOmitEmpty.
        return std::make_tuple(Field{"external_id", &S::ExternalID, kOmitEmpty},
                               Field{"number", &S::Number, kOmitEmpty}, Field{"name", &S::Name, kOmitEmpty},
                               Field{"action_name", &S::ActionName, kOmitEmpty},
                               Field{"status", &S::Status, kOmitEmpty}, Field{"conclusion", &S::Conclusion, kOmitEmpty},
                               Field{"started_at", &S::StartedAt, kOmitEmpty},
                               Field{"completed_at", &S::CompletedAt, kOmitEmpty},
                               Field{"completed_log_url", &S::CompletedLogURL, kOmitEmpty},
                               Field{"completed_log_lines", &S::CompletedLogLines, kOmitEmpty},
                               Field{"annotations", &S::Annotations, kOmitEmpty});
    }
};

// The number under key in the issue's data when it is a decimal 64-bit
// integer, else fallback.
std::int64_t IssueGetAnnotationNumber(const protocol::Issue& issue, std::string_view key, std::int64_t fallback);
Annotation IssueToAnnotation(const protocol::Issue& issue);
StepResult TimeLineRecordToStepResult(const protocol::TimelineRecord& record);

}  // namespace skerrow::joblog
