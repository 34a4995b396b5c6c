// The WebSocket client's time limits, plain and over TLS: a dial the peer
// leaves unanswered (the upgrade request, or the TLS handshake before it)
// ends at the dial's time limit, or when its context ends, whichever comes
// first.
#include "common/websocket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/tiny_http_server.h"

namespace common::websocket {
namespace {

using namespace std::chrono_literals;

struct SilentPeerCase {
    const char* scheme;
    const char* step;  // where the dial waits
};

class SilentPeerTest : public ::testing::TestWithParam<SilentPeerCase> {
protected:
    std::string url() const { return fmt::format("{}://127.0.0.1:{}/feed", GetParam().scheme, peer_.Port()); }

    // Reads what comes and never answers.
    skerrow::testing::TinyHttpServer peer_{[](const auto&) { return skerrow::testing::HttpAnswer::Hanging(); }};
};

TEST_P(SilentPeerTest, TheDialEndsAtItsTimeLimit) {
    DialOptions options;
    options.Timeout = 200ms;
    options.SkipTLSVerify = true;
    const auto start = std::chrono::steady_clock::now();
    const auto conn = Conn::Dial(Context::Background(), url(), options);
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().Kind(), ErrorKind::DeadlineExceeded) << conn.error().Message();
    // What is left of the limit when the step starts.
    EXPECT_THAT(conn.error().Message(),
                ::testing::StartsWith(fmt::format("websocket {}: timed out after ", GetParam().step)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_P(SilentPeerTest, TheDialEndsWithItsContext) {
    const auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 200ms);
    DialOptions options;
    options.Timeout = 60s;
    options.SkipTLSVerify = true;
    const auto start = std::chrono::steady_clock::now();
    const auto conn = Conn::Dial(ctx, url(), options);
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().Message(), ctx.Err().Message());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTLS, SilentPeerTest,
                         ::testing::Values(SilentPeerCase{"ws", "handshake"}, SilentPeerCase{"wss", "TLS handshake"}),
                         [](const ::testing::TestParamInfo<SilentPeerCase>& info) {
                             return std::string(info.param.scheme);
                         });

}  // namespace
}  // namespace common::websocket
