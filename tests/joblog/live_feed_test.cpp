// The live feeds: merging in the buffered logger, the WebSocket feed against
// a real WebSocket endpoint, and the fallback to the classic call.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "common/uuid.h"
#include "joblog/buffered_live_logger.h"
#include "joblog/feed_server.h"
#include "joblog/recording_live_logger.h"
#include "joblog/websocket_live_logger.h"
#include "joblog/websocket_live_logger_with_fallback.h"
#include "support/devservice_fixture.h"

namespace skerrow::joblog {
namespace {

using protocol::TimelineRecordFeedLinesWrapper;
using testing::FeedServer;
using testing::FeedServerOptions;
using testing::RecordingLiveLogger;

// Count is set before Value takes the vector: once `lines` has been moved from, its size can no
// longer be relied on.
TimelineRecordFeedLinesWrapper batch(std::string step, std::int64_t start, std::vector<std::string> lines) {
    TimelineRecordFeedLinesWrapper b;
    b.Count = std::ssize(lines);
    b.Value = std::move(lines);
    b.StepID = std::move(step);
    b.StartLine = start;
    return b;
}

// Each case feeds its batches through a fresh buffered logger and checks what the recording inner
// logger holds after Close. An hour-long window never runs out during the test, so any split seen
// there comes from a change of record or from Close; a zero window runs out at once, so every
// batch leaves alone.
TEST(BufferedLiveLoggerTest, MergesLinesOfOneRecordWithinTheWindow) {
    using std::chrono::hours;
    using std::chrono::nanoseconds;
    // One message the inner logger is expected to receive, given as step, first line number and
    // lines.
    struct Sent {
        std::string step;
        std::int64_t start;
        std::vector<std::string> lines;
    };
    struct Case {
        std::string name;
        std::chrono::steady_clock::duration window;
        std::vector<TimelineRecordFeedLinesWrapper> in;
        std::vector<Sent> out;
    };
    const std::vector<Case> cases{
        {"one record within the window: one message with the first start line",
         hours(1),
         {batch("A", 1, {"a"}), batch("A", 2, {"b", "c"}), batch("A", 4, {"d"})},
         {{"A", 1, {"a", "b", "c", "d"}}}},
        {"another record sends the pending batch",
         hours(1),
         {batch("A", 1, {"a"}), batch("B", 1, {"b"}), batch("A", 2, {"c"})},
         {{"A", 1, {"a"}}, {"B", 1, {"b"}}, {"A", 2, {"c"}}}},
        {"an elapsed window sends at once",
         nanoseconds(0),
         {batch("A", 1, {"a"}), batch("A", 2, {"b"})},
         {{"A", 1, {"a"}}, {"A", 2, {"b"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new inner logger per case keeps earlier cases' batches out of the comparison.
        auto inner = std::make_shared<RecordingLiveLogger>();
        BufferedLiveLogger buffered(inner, c.window);
        for (const auto& b : c.in) EXPECT_TRUE(buffered.SendLog(b));
        EXPECT_TRUE(buffered.Close());  // the queue is closed: no waiting for the window
        auto sent = inner->Batches();
        ASSERT_EQ(sent.size(), c.out.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].StepID, c.out[i].step);
            EXPECT_EQ(sent[i].StartLine, c.out[i].start);
            EXPECT_EQ(sent[i].Value, c.out[i].lines);
            EXPECT_EQ(sent[i].Count, std::ssize(c.out[i].lines));
        }
    }
}

// Blocks of text are split into lines on the sending task (time stamps
// dropped, as the job logger's own split does) and merge with batches of the
// same record; a block whose lines would pass the limit starts a batch.
TEST(BufferedLiveLoggerTest, SplitsBlocksOfTextAndMergesThemWithBatches) {
    auto inner = std::make_shared<RecordingLiveLogger>();
    BufferedLiveLogger buffered(inner, std::chrono::hours(1));
    // Both stamps are dropped, so the block yields the lines "a", "b" and "c", numbered 1 to 3,
    // which is why the next batch starts at 4.
    const std::string block = "2024-05-01T12:00:00.1234560Z a\n2024-05-01T12:00:00.1234560Z b\nc";
    EXPECT_TRUE(buffered.SendText("A", 1, CountLiveLines(block), block));
    EXPECT_TRUE(buffered.SendLog(batch("A", 4, {"d"})));
    EXPECT_TRUE(buffered.SendText("A", 5, 2, "e\n"));
    std::string large;
    for (std::size_t i = 0; i < kMaxMergedLines; ++i) large += "x\n";
    large += "y";
    EXPECT_TRUE(buffered.SendText("A", 7, CountLiveLines(large), large));
    EXPECT_TRUE(buffered.Close());

    auto sent = inner->Batches();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].StepID, "A");
    EXPECT_EQ(sent[0].StartLine, 1);
    EXPECT_EQ(sent[0].Value, (std::vector<std::string>{"a", "b", "c", "d", "e", ""}));
    EXPECT_EQ(sent[0].Count, 6);
    EXPECT_EQ(sent[1].StartLine, 7);
    ASSERT_EQ(sent[1].Value.size(), kMaxMergedLines + 1);
    EXPECT_EQ(sent[1].Value.back(), "y");
    EXPECT_EQ(sent[1].Count, std::ssize(sent[1].Value));
}

// An inner logger that lets a test wait for the first batch it is given.
class WaitingLiveLogger : public RecordingLiveLogger {
public:
    // The batch is recorded before the counter moves, so a waiter that wakes on the new count
    // already finds that batch in Batches().
    common::Status SendLog(TimelineRecordFeedLinesWrapper b) override {
        auto status = RecordingLiveLogger::SendLog(std::move(b));
        std::lock_guard lock(mutex_);
        ++sent_;
        arrived_.notify_all();
        return status;
    }
    // True when `count` batches arrived within the timeout.
    bool WaitFor(std::size_t count, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        // The predicate form ignores spurious wakeups and, at the timeout, returns whether the
        // count was reached.
        return arrived_.wait_for(lock, timeout, [&] { return sent_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::size_t sent_ = 0;
};

// The window runs out on an open queue: every batch of the record that came
// in meanwhile goes out with the first one, and the next window does the same.
TEST(BufferedLiveLoggerTest, SendsWhatArrivedWithinTheWindowWhenItEnds) {
    auto inner = std::make_shared<WaitingLiveLogger>();
    BufferedLiveLogger buffered(inner, std::chrono::seconds(1));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(buffered.SendLog(batch("A", 4 * round + i, {std::to_string(i)})));
        // Waiting for round + 1 messages waits for the single merged message of this round, sent
        // without any Close.
        ASSERT_TRUE(inner->WaitFor(round + 1, std::chrono::seconds(30)));
        auto sent = inner->Batches().at(round);
        EXPECT_EQ(sent.StartLine, 4 * round);
        EXPECT_EQ(sent.Value, (std::vector<std::string>{"0", "1", "2", "3"}));
        EXPECT_EQ(sent.Count, 4);
    }
    // Both rounds have already gone out, so Close has nothing pending and the total stays at two.
    EXPECT_TRUE(buffered.Close());
    EXPECT_EQ(inner->Batches().size(), 2u);
}

// A batch that cannot take more lines goes out at once, not at the end of
// its window.
TEST(BufferedLiveLoggerTest, AFullBatchGoesOutBeforeItsWindowEnds) {
    auto inner = std::make_shared<WaitingLiveLogger>();
    BufferedLiveLogger buffered(inner, std::chrono::hours(1));
    // Builds `count` lines "x" with no final line feed: for 3 that is 2*3-1 = 5 characters,
    // "x\nx\nx", with 'x' at every even index.
    auto lines = [](std::size_t count) {
        std::string text(2 * count - 1, '\n');
        for (std::size_t i = 0; i < text.size(); i += 2) text[i] = 'x';
        return text;
    };
    EXPECT_TRUE(buffered.SendText("A", 1, 3000, lines(3000)));
    EXPECT_TRUE(buffered.SendText("A", 3001, 3000, lines(3000)));  // does not fit: the first goes
    // The window is an hour long, so only the size rule can have sent this first message.
    ASSERT_TRUE(inner->WaitFor(1, std::chrono::seconds(30)));
    EXPECT_TRUE(buffered.SendText("A", 6001, kMaxMergedLines, lines(kMaxMergedLines)));  // full: both go
    // The second 3000-line batch and the full one must both arrive before Close for the count to
    // reach 3.
    ASSERT_TRUE(inner->WaitFor(3, std::chrono::seconds(30)));
    auto sent = inner->Batches();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].StartLine, 1);
    EXPECT_EQ(sent[0].Value.size(), 3000u);
    EXPECT_EQ(sent[1].StartLine, 3001);
    EXPECT_EQ(sent[2].StartLine, 6001);
    EXPECT_EQ(sent[2].Value.size(), kMaxMergedLines);
    EXPECT_EQ(sent[2].Value.front(), "x");
    EXPECT_TRUE(buffered.Close());
}

// An inner logger that holds the sending task until released.
class GateLiveLogger : public RecordingLiveLogger {
public:
    // Every send waits here until Open. The gate's lock is dropped before recording, so the
    // recording itself runs outside it.
    common::Status SendLog(TimelineRecordFeedLinesWrapper b) override {
        std::unique_lock lock(mutex_);
        // Once open_ is true the predicate holds, so every later call passes straight through.
        opened_.wait(lock, [&] { return open_; });
        lock.unlock();
        return RecordingLiveLogger::SendLog(std::move(b));
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

TEST(BufferedLiveLoggerTest, CloseDrainsAFullQueueAndSendLogStartsAnew) {
    auto inner = std::make_shared<GateLiveLogger>();
    // kBatches is three queue capacities, so with the inner logger gated the writer has to block
    // on a full queue. The steps alternate between A and B, so no two neighbouring batches belong
    // to one record and none merge.
    BufferedLiveLogger buffered(inner, std::chrono::nanoseconds(0));
    constexpr int kBatches = 3 * static_cast<int>(kLiveQueueCapacity);
    // The writer gets its own thread because its SendLog calls block until Open frees the sending
    // task.
    std::jthread writer([&] {
        for (int i = 0; i < kBatches; ++i) {
            EXPECT_TRUE(buffered.SendLog(batch(i % 2 ? "A" : "B", i, {std::to_string(i)})));
        }
    });
    inner->Open();  // the writer blocked on the full queue until now
    // Joining first means every batch has been queued before Close drains them.
    writer.join();
    EXPECT_TRUE(buffered.Close());
    auto sent = inner->Batches();
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(kBatches));
    // No batches merged, so message i must carry line i: the queue kept the order in which they
    // were sent.
    for (int i = 0; i < kBatches; ++i) EXPECT_EQ(sent[i].Value.at(0), std::to_string(i));

    // A SendLog after Close is accepted, and the second Close delivers it.
    EXPECT_TRUE(buffered.SendLog(batch("C", 1, {"again"})));
    EXPECT_TRUE(buffered.Close());
    EXPECT_EQ(inner->Batches().back().Value.at(0), "again");
}

TEST(WebsocketURLTest, SchemeRewriteIgnoresLetterCase) {
    // Only a leading http or https, in any letter case, is rewritten. The first four letters
    // become "ws" and the rest is kept as given, so "HTTPS" turns into "wsS". A scheme found later
    // in the URL, as in the ftp case, stays untouched.
    const std::pair<std::string, std::string> cases[] = {
        {"http://feed.test/x?a=1", "ws://feed.test/x?a=1"},
        {"https://feed.test/x", "wss://feed.test/x"},
        {"HTTPS://feed.test/x", "wsS://feed.test/x"},
        {"Http://feed.test", "ws://feed.test"},
        {"wss://feed.test", "wss://feed.test"},
        {"ftp://http://x", "ftp://http://x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(WebsocketURL(in), out) << in;
}

// Fresh UUIDs on every call give each logger its own plan, so the devservice keeps separate
// records for each case.
std::shared_ptr<protocol::AgentJobRequestMessage> jobMessage() {
    auto message = std::make_shared<protocol::AgentJobRequestMessage>();
    message->Plan = protocol::TaskOrchestrationPlanReference{"2f1e0d9c", common::NewUUID(), "build"};
    message->Timeline.ID = common::NewUUID();
    message->JobID = common::NewUUID();
    return message;
}

std::shared_ptr<protocol::VssConnection> connection(std::string tenantURL, std::string token) {
    auto c = std::make_shared<protocol::VssConnection>();
    c->TenantURL = std::move(tenantURL);
    c->Token = std::move(token);
    return c;
}

TEST(WebsocketLiveloggerTest, SendsBatchesAsJSONTextAndSaysGoodbye) {
    FeedServer feed;
    WebsocketLivelogger logger(jobMessage(), connection("http://unused.test", "job-token"), feed.URL());
    // Before Connect there is no connection, so the send fails with this message instead of
    // dialling.
    auto missing = logger.SendLog(batch("A", 1, {"a"}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Message(), "missing websocket connection");

    ASSERT_TRUE(logger.Connect());
    // The feed server stores header names in lower case, so they are looked up that way.
    EXPECT_EQ(feed.Headers()["authorization"], "Bearer job-token");
    EXPECT_EQ(feed.Headers()["user-agent"], "skerrow/1.0.0");
    ASSERT_TRUE(logger.SendLog(batch("A", 1, {"a", "b"})));
    auto noStart = batch("A", 0, {"c"});
    // StartLine is optional; once reset it is written as null, as the second message shows.
    noStart.StartLine.reset();
    ASSERT_TRUE(logger.SendLog(noStart));
    ASSERT_TRUE(logger.Close());
    EXPECT_TRUE(logger.Close());  // nothing open: nothing to do

    auto messages = feed.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], R"({"Count":2,"Value":["a","b"],"StepID":"A","StartLine":1})");
    EXPECT_EQ(messages[1], R"({"Count":1,"Value":["c"],"StepID":"A","StartLine":null})");
    // The close frame is recorded on the server's thread, so the test waits for it before reading
    // LastClose.
    EXPECT_TRUE(feed.WaitClosed());
    EXPECT_EQ(feed.LastClose(), (std::pair<std::uint16_t, std::string>{1001, "Bye!"}));
}

TEST(WebsocketLiveloggerTest, DialFailuresAreErrors) {
    FeedServer refusing({.Refuse = true});
    // A refused upgrade, loopback port 1, a non-HTTP scheme and a URL without a host: each must
    // fail Connect, and the SendLog that follows must fail too.
    const std::string cases[] = {refusing.URL(), "http://127.0.0.1:1/feed", "ftp://127.0.0.1/feed", "http://"};
    for (const auto& url : cases) {
        WebsocketLivelogger logger(jobMessage(), connection("http://unused.test", "t"), url);
        EXPECT_FALSE(logger.Connect()) << url;
        EXPECT_FALSE(logger.SendLog(batch("A", 1, {"a"}))) << url;
    }
}

class FallbackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service_ = new testing::DevService(); }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }

    std::shared_ptr<protocol::VssConnection> tenant() const {
        return connection(service_->BaseURL() + "/tenant/octo~hello", service_->ServiceToken("octo/hello"));
    }
    // The batches the devservice received on the classic call.
    std::size_t classicBatches() const {
        // Job throws runtime_error while the devservice holds nothing for the plan; that counts as
        // zero batches.
        try {
            auto job = boost::json::parse(service_->Job(message_->Plan->PlanID));
            return job.at("console_lines").as_array().size();
        } catch (const std::runtime_error&) {
            return 0;  // nothing of the plan yet
        }
    }

    static testing::DevService* service_;
    std::shared_ptr<protocol::AgentJobRequestMessage> message_ = jobMessage();
};

testing::DevService* FallbackTest::service_ = nullptr;

// Without force, a missing or refused feed sends both batches by the classic call. With force, it
// sends nothing and every SendLog fails.
TEST_F(FallbackTest, ChoosesTheFeedOrTheClassicCall) {
    FeedServer feed;
    FeedServer refusing({.Refuse = true});
    struct Case {
        std::string name;
        std::string feedURL;
        bool force;
        std::size_t websocketMessages;
        std::size_t classic;
        bool sent;
    };
    const std::vector<Case> cases{
        {"feed open", feed.URL(), false, 2, 0, true},
        {"feed open, forced", feed.URL(), true, 2, 0, true},
        {"no feed URL", "", false, 0, 2, true},
        {"feed refused", refusing.URL(), false, 0, 2, true},
        {"feed refused, forced: an error per batch", refusing.URL(), true, 0, 0, false},
        {"no feed URL, forced", "", true, 0, 0, false},
    };
    // Both feed servers outlive the loop, so their totals add up across cases; the test compares
    // each case's difference against the count saved before it.
    std::size_t websocketBefore = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new job message per case gives a new plan ID, so classicBatches counts only this
        // case's classic batches.
        message_ = jobMessage();
        // Connections on the refusing server are counted per case by the same difference against
        // the value saved here.
        int refusedBefore = refusing.Connections();
        WebsocketLiveloggerWithFallback logger(message_, tenant(), c.feedURL, c.force);
        EXPECT_EQ(logger.SendLog(batch("A", 1, {"a"})).has_value(), c.sent);
        EXPECT_EQ(logger.SendLog(batch("A", 2, {"b"})).has_value(), c.sent);
        EXPECT_TRUE(logger.Close());
        EXPECT_EQ(feed.Messages().size() - websocketBefore, c.websocketMessages);
        websocketBefore = feed.Messages().size();
        EXPECT_EQ(classicBatches(), c.classic);
        if (c.feedURL == refusing.URL()) {
            // Without force the job falls back once; with force every batch tries again.
            EXPECT_EQ(refusing.Connections() - refusedBefore, c.force ? 2 : 1);
        }
    }
}

}  // namespace
}  // namespace skerrow::joblog
