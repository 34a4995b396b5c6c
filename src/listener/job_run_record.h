// "jobrun.json": the job a runner is running, kept so that a later start can
// report a job that a crash left unfinished.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json_fields.h"
#include "protocol/job_request_message.h"

namespace skerrow::listener {

inline constexpr std::string_view kJobRunFile = "jobrun.json";

struct JobRun {
    std::int64_t RequestID = 0;
    std::string JobID;
    std::optional<protocol::TaskOrchestrationPlanReference> Plan;
    std::string Name;
    std::string RegistrationURL;
    std::string RunServiceURL;

    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"RequestID", &JobRun::RequestID}, Field{"JobID", &JobRun::JobID},
                               Field{"Plan", &JobRun::Plan}, Field{"Name", &JobRun::Name},
                               Field{"RegistrationURL", &JobRun::RegistrationURL},
                               Field{"RunServiceURL", &JobRun::RunServiceURL});
    }
};

}  // namespace skerrow::listener
