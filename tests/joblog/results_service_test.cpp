// The results service client's blob requests and record conversions.
#include "joblog/results_service.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "common/json.h"
#include "support/tiny_http_server.h"

namespace skerrow::joblog {
namespace {

using testing::HttpAnswer;
using testing::HttpExchange;
using testing::TinyHttpServer;

// The fake server answers the POST with a JSON body holding logs_url, and any other request with
// the case's status. A 200 or 201 succeeds, a 409 gives the create-append-file error, and an empty
// logs_url gives the upload-url error before any blob request.
TEST(ResultsServiceTest, BlobStatusesAndErrors) {
    struct Case {
        std::string name;
        int status;
        std::string signedURL;  // "" for the server's own
        std::string error;      // "" for success
    };
    const std::vector<Case> cases{
        {"created", 201, "", ""},
        {"ok", 200, "", ""},
        {"conflict", 409, "", "failed to create append file, status code: 409"},
        {"no signed URL", 200, "none", "failed to get step log upload url"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler needs the server's own URL to build the signed address, but the server
        // exists only after construction. So the pointer is set just below, before any request is
        // sent.
        TinyHttpServer* self = nullptr;
        TinyHttpServer server([&](const HttpExchange& exchange) {
            if (exchange.Method == "POST") {
                std::string url = c.signedURL == "none" ? "" : self->URL() + "/blob?sig=1";
                return HttpAnswer{200, {}, boost::json::serialize(boost::json::object{{"logs_url", url}})};
            }
            return HttpAnswer{c.status, {}, ""};
        });
        self = &server;
        protocol::VssConnection results;
        results.TenantURL = server.URL();
        auto sent = UploadResultsStepLogAsync(results, common::Context::Background(), "plan", "job", "step", "x\n", 2,
                                              true, true, 2);
        if (c.error.empty()) {
            EXPECT_TRUE(sent) << sent.error().Message();
        } else {
            ASSERT_FALSE(sent);
            EXPECT_EQ(sent.error().Message(), c.error);
        }
    }
    // Nothing is expected to listen on port 1 of the loopback address, so the append upload fails
    // without an HTTP status. The message then carries the "error" prefix rather than a status
    // code.
    protocol::VssConnection nowhere;
    auto failed = UploadAppendFileAsync(nowhere, common::Context::Background(), "http://127.0.0.1:1/blob?s=1", "", "x",
                                        false, 1);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().Message().starts_with("failed to upload append file, error "))
        << failed.error().Message();
}

// A Completed record with result Skipped becomes status 3 and conclusion 7. Its start time is cut
// to milliseconds, and the unset completion time is left out of the JSON rather than written
// empty.
TEST(ResultsServiceTest, StepConversion) {
    protocol::TimelineRecord record;
    record.ID = "id-1";
    record.Name = "Build";
    record.Order = 5;
    record.State = "Completed";
    record.Result = "Skipped";
    record.StartTime = "2024-05-01T12:00:00.1234567Z";
    auto step = ConvertTimelineRecordToStep(record);
    EXPECT_EQ(step, (Step{"id-1", 5, "Build", 3, "2024-05-01T12:00:00.123Z", "", 7}));
    auto json = boost::json::parse(common::json::Marshal(step)).as_object();
    EXPECT_FALSE(json.contains("completed_at"));
    EXPECT_EQ(json.at("started_at"), "2024-05-01T12:00:00.123Z");

    struct Case {
        std::string state;
        std::optional<std::string> result;
        int status;
        int conclusion;
    };
    // Status follows State (InProgress 1, Pending 2, Completed 3) and conclusion follows Result
    // (Succeeded 2, Failed 3, Canceled 4), only for these exact capitalized spellings. Lowercase,
    // empty or unknown values fall to 0.
    const Case cases[] = {{"InProgress", std::nullopt, 1, 0},
                          {"Pending", std::nullopt, 2, 0},
                          {"Completed", "Succeeded", 3, 2},
                          {"Completed", "Failed", 3, 3},
                          {"Completed", "Canceled", 3, 4},
                          {"completed", "succeeded", 0, 0},
                          {"", "Abandoned", 0, 0}};
    for (const auto& c : cases) {
        record.State = c.state;
        record.Result = c.result;
        auto converted = ConvertTimelineRecordToStep(record);
        EXPECT_EQ(converted.Status, c.status) << c.state;
        EXPECT_EQ(converted.Conclusion, c.conclusion) << c.result.value_or("none");
    }
}

TEST(ResultsServiceTest, ConvertTimestamp) {
    // The fraction is truncated, not rounded, to three digits and padded with zeros when short or
    // absent, e.g. .9999999 gives .999 and .5 gives .500, and the offset is kept. An absent or
    // empty value, eight fraction digits, free text or a space instead of T each give an empty
    // string.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, ""},
        {"", ""},
        {"2024-05-01T12:00:00.1234567Z", "2024-05-01T12:00:00.123Z"},
        {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00.000Z"},
        {"2024-05-01T12:00:00.9999999Z", "2024-05-01T12:00:00.999Z"},
        {"2024-05-01T12:00:00.5+02:00", "2024-05-01T12:00:00.500+02:00"},
        {"2024-05-01T00:30:00.25-01:30", "2024-05-01T00:30:00.250-01:30"},
        {"2024-05-01T12:00:00.12345678Z", ""},  // more than seven fraction digits
        {"yesterday", ""},
        {"2024-05-01 12:00:00Z", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ConvertTimestamp(in), out) << in.value_or("none");
}

}  // namespace
}  // namespace skerrow::joblog
