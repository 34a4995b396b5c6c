// The run service's requests of a job run: acquiring a job message and
// renewing its lease; and the classic renewal body.
#pragma once

#include <cstdint>
#include <string>

#include <map>
#include <vector>

#include "common/json_fields.h"
#include "joblog/annotations.h"
#include "protocol/job_request_message.h"

namespace skerrow::listener {

// Body of the run service's acquire call. jobMessageId is always sent; the stream and the billing
// owner only when they are non-empty.
struct AcquireJobRequest {
    std::string StreamID;
    std::string JobMessageID;
    std::string BillingOwnerID;

    static constexpr auto JSONFields() {
        using common::json::Field;
        using common::json::kOmitEmpty;
        return std::make_tuple(Field{"streamId", &AcquireJobRequest::StreamID, kOmitEmpty},
                               Field{"jobMessageId", &AcquireJobRequest::JobMessageID},
                               Field{"billingOwnerId", &AcquireJobRequest::BillingOwnerID, kOmitEmpty});
    }
};

// Body of the run service's renewal; empty plan or job ids are left out.
struct RenewJobRequest {
    std::string PlanID;
    std::string JobID;

    static constexpr auto JSONFields() {
        using common::json::Field;
        using common::json::kOmitEmpty;
        return std::make_tuple(Field{"planId", &RenewJobRequest::PlanID, kOmitEmpty},
                               Field{"jobId", &RenewJobRequest::JobID, kOmitEmpty});
    }
};

struct RenewJobResponse {
    // Kept as the string the service sends and not parsed here.
    std::string LockedUntil;

    static constexpr auto JSONFields() {
        return std::make_tuple(common::json::Field{"lockedUntil", &RenewJobResponse::LockedUntil});
    }
};

// The classic renewal body.
struct RenewAgent {
    // The job request's id, serialized under the key RequestID.
    std::int64_t RequestID = 0;

    static constexpr auto JSONFields() {
        return std::make_tuple(common::json::Field{"RequestID", &RenewAgent::RequestID});
    }
};

// How a run-service job ends.
struct CompleteJobRequest {
    std::string PlanID;
    std::string JobID;
    std::string Conclusion;
    std::map<std::string, protocol::VariableValue> Outputs;
    std::vector<joblog::StepResult> StepResults;
    std::vector<joblog::Annotation> Annotations;
    std::vector<common::json::Raw> Telemetry;  // never filled by the runner
    std::string EnvironmentURL;                // never filled by the runner
    std::string BillingOwnerID;

    static constexpr auto JSONFields() {
        using common::json::Field;
        using common::json::kOmitEmpty;
        using R = CompleteJobRequest;
        // Every field except conclusion carries kOmitEmpty, so conclusion is sent even when empty
        // and the others only when set.
        return std::make_tuple(Field{"planId", &R::PlanID, kOmitEmpty}, Field{"jobId", &R::JobID, kOmitEmpty},
                               Field{"conclusion", &R::Conclusion}, Field{"outputs", &R::Outputs, kOmitEmpty},
                               Field{"stepResults", &R::StepResults, kOmitEmpty},
                               Field{"annotations", &R::Annotations, kOmitEmpty},
                               Field{"telemetry", &R::Telemetry, kOmitEmpty},
                               Field{"environmentUrl", &R::EnvironmentURL, kOmitEmpty},
                               Field{"billingOwnerId", &R::BillingOwnerID, kOmitEmpty});
    }
};

}  // namespace skerrow::listener
