// Messages of the runner's queue and the body of a new job request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json_fields.h"
#include "protocol/task_agent.h"

namespace skerrow::protocol {

// Message types the runner acts on, compared without regard to case.
inline constexpr std::string_view kPipelineAgentJobRequest = "PipelineAgentJobRequest";
inline constexpr std::string_view kRunnerJobRequest = "RunnerJobRequest";
inline constexpr std::string_view kJobCancellation = "JobCancellation";
inline constexpr std::string_view kBrokerMigration = "BrokerMigration";

struct TaskAgentMessage {
    std::int64_t MessageID = 0;
    std::string MessageType;
    std::string IV;    // standard base64; empty when the body is plain
    std::string Body;  // the plain body, or standard base64 of the ciphertext

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"MessageID", &TaskAgentMessage::MessageID},
                               Field{"MessageType", &TaskAgentMessage::MessageType}, Field{"IV", &TaskAgentMessage::IV},
                               Field{"Body", &TaskAgentMessage::Body});
    }

    // The plain body: as it is without an IV; else deciphered with the
    // session's AES key (CBC), a valid padding dropped (a padding that is
    // not valid leaves the bytes as they are), and a leading byte-order mark
    // dropped.
    common::Result<std::string> DecryptBody(std::string_view sessionKey) const;
};

struct RunnerJobRequestRef {
    std::string ID;
    std::string RunnerRequestID;
    std::string RunServiceURL;
    std::string BillingOwnerID;

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"id", &RunnerJobRequestRef::ID},
                               Field{"runner_request_id", &RunnerJobRequestRef::RunnerRequestID},
                               Field{"run_service_url", &RunnerJobRequestRef::RunServiceURL},
                               Field{"billing_owner_id", &RunnerJobRequestRef::BillingOwnerID, kOmitEmpty});
    }
};

}  // namespace skerrow::protocol
