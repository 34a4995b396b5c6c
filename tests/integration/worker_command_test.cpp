// The worker command reading frames from its standard input.
#include <gtest/gtest.h>

#include "listener/worker_frame.h"
#include "support/process.h"

namespace skerrow {
namespace {

using listener::EncodeFrame;
using listener::FrameType;

testing::ProcessResult runWorker(std::string input) {
    testing::ProcessOptions options;
    options.args = {"worker"};
    options.input = std::move(input);
    return testing::RunProcess(SKERROW_BINARY, options);
}

// A frame header alone: type and length, big-endian.
std::string header(std::uint32_t type, std::uint32_t length) {
    std::string out;
    for (auto v : {type, length}) {
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
    }
    return out;
}

TEST(WorkerCommandTest, BadInputEndsWithTheReadErrorAndNoHang) {
    struct Case {
        std::string name;
        std::string input;
        std::string output;
    };
    const Case cases[] = {
        {"empty", "", "io.ReadFull message type: EOF"},
        {"cancel then end", EncodeFrame(FrameType::CancelJob, "{}"), "io.ReadFull message type: EOF"},
        {"short type", std::string("\0\0", 2), "io.ReadFull message type: unexpected EOF"},
        {"short length", std::string("\0\0\0\1\0", 5), "io.ReadFull message length: unexpected EOF"},
        {"truncated body", header(1, 100) + "{\"a\":", "io.ReadFull stdin: unexpected EOF"},
        {"absurd length", header(1, 0xFFFFFFFF), "io.ReadFull stdin: message length 4294967295 exceeds the limit"},
    };
    for (const auto& c : cases) {
        auto result = runWorker(c.input);
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.output.rfind(c.output, 0), 0u) << c.name << ": " << result.output;
        EXPECT_NE(result.output.find("Error: the input ended before a job arrived"), std::string::npos) << c.name;
    }
}

// A job without its service connection cannot be reported anywhere: the
// worker says so and ends with status 1, so that the runner that started it
// reports the job. (A full job through the worker runs in the listener's
// tests.)
TEST(WorkerCommandTest, AJobWithoutItsConnectionIsRefused) {
    struct Case {
        std::string name;
        std::string input;
        bool decodes;
        std::string jobID;
    };
    const Case cases[] = {
        {"job", EncodeFrame(FrameType::NewJob, R"({"jobId": "1"})"), true, "1"},
        {"cancel first", EncodeFrame(FrameType::CancelJob, "") + EncodeFrame(FrameType::NewJob, "{}"), true, ""},
        {"not json", EncodeFrame(FrameType::NewJob, "{nope"), false, ""},
    };
    for (const auto& c : cases) {
        auto result = runWorker(c.input);
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_NE(result.output.find("Error: the service did not accept the end of the job"), std::string::npos)
            << c.name << ": " << result.output;
        EXPECT_EQ(result.output.find("unmarshal job request: ") == std::string::npos, c.decodes) << result.output;
        // The read error of the ended input may come between the lines.
        for (const auto& line : {std::string("Failed to find the SystemVssConnection Endpoint, try to finish job as "
                                             "failed\n"),
                                 "Invalid Job " + c.jobID + "\n"}) {
            EXPECT_NE(result.output.find(line), std::string::npos) << c.name << ": " << result.output;
        }
    }
}

}  // namespace
}  // namespace skerrow
