// The job messages of tests/fixtures/job_messages, decoded.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/fs.h"
#include "common/json.h"
#include "protocol/job_request_message.h"

namespace skerrow::protocol {

// The fixture named name as a job message; failing to read or decode it
// fails the test.
inline AgentJobRequestMessage DecodeJobMessageFixture(const std::string& name) {
    auto text = common::ReadFile(std::string(SKERROW_FIXTURES_DIR) + "/job_messages/" + name);
    EXPECT_TRUE(text) << name;
    AgentJobRequestMessage message;
    auto status = common::json::Unmarshal(text ? *text : std::string(), message);
    EXPECT_TRUE(status) << name << ": " << status.error().Message();
    return message;
}

}  // namespace skerrow::protocol
