// The engine log bridge's formatter: service log lines from engine entries.
#include "bridge/gha_formatter.h"

#include <gtest/gtest.h>

namespace skerrow::bridge {
namespace {

using common::log::Entry;
using common::log::Level;

// 2026-12-16T10:20:30.1234567Z
const auto kTime = std::chrono::sys_days(std::chrono::year(2026) / 12 / 16) + std::chrono::hours(10) +
                   std::chrono::minutes(20) + std::chrono::seconds(30) + std::chrono::microseconds(123456) +
                   std::chrono::nanoseconds(700);
// kTime carries 123456 µs plus 700 ns, so with seven fractional digits the stamp ends .1234567Z,
// and a space follows before each line's text.
const std::string kStamp = "2026-12-16T10:20:30.1234567Z ";

Entry entry(std::string message, common::log::Fields fields = {}, Level level = Level::Info) {
    Entry e;
    // The cast to the system clock's duration keeps the 700 ns whenever that clock counts in units
    // of 100 ns or finer.
    e.time = std::chrono::time_point_cast<std::chrono::system_clock::duration>(kTime);
    e.level = level;
    e.message = std::move(message);
    e.fields = std::move(fields);
    return e;
}

class GhaFormatterTest : public ::testing::Test {
protected:
    // Called after a test has set message_, because the masker is built here from the message's
    // mask hints and variables. The masker is shared so a test can add masks after the formatter
    // exists.
    void SetUpFormatter() {
        masker_ = std::make_shared<JobMasker>(message_);
        formatter_ = std::make_unique<GhaFormatter>(masker_);
    }

    protocol::AgentJobRequestMessage message_;
    std::shared_ptr<JobMasker> masker_;
    std::unique_ptr<GhaFormatter> formatter_;
};

TEST_F(GhaFormatterTest, LinesCarryTheStampAndTag) {
    // Per the expectations below, tok-42 and the secret hunter2 are masked, while hello, the
    // secret True and the visible variable stay as written. The malformed regex hint does not stop
    // formatting.
    message_.MaskHints = {{"regex", "tok-[0-9]+"}, {"regex", "(unclosed"}, {"plain", "hello"}};
    message_.Variables = {{"password", {"hunter2", true}}, {"flag", {"True", true}}, {"open", {"visible", false}}};
    SetUpFormatter();
    struct Case {
        std::string name;
        Entry in;
        std::string out;
    };
    const Case cases[] = {
        {"info", entry("hello"), kStamp + "hello\n"},
        {"two-line error", entry("a\nb", {}, Level::Error), kStamp + "##[error]a\n" + kStamp + "##[error]b\n"},
        {"line ends trimmed, CRLF and CR break", entry("\r\nx\r\ny\rz\n\n"),
         kStamp + "x\n" + kStamp + "y\n" + kStamp + "z\n"},
        {"warning and debug tags", entry("w", {}, Level::Warn), kStamp + "##[warn]w\n"},
        {"trace", entry("t", {}, Level::Trace), kStamp + "##[debug]t\n"},
        {"group", entry("::group::Build", {{"command", "group"}, {"arg", "Build"}}), kStamp + "##[group]Build\n"},
        {"endgroup", entry("::endgroup::", {{"command", "endgroup"}, {"arg", ""}}), kStamp + "##[endgroup]\n"},
        {"error command body", entry("ignored", {{"command", "Error"}, {"arg", "boom"}}, Level::Error),
         kStamp + "##[error]boom\n"},
        {"ignored command shows the raw line", entry("x", {{"command", "ignored"}, {"raw", "::warning::w"}}),
         kStamp + "::warning::w\n"},
        {"hints and secrets masked", entry("tok-42 hunter2 True visible hello"),
         kStamp + "*** *** True visible hello\n"},
        {"command bodies masked", entry("x", {{"command", "debug"}, {"arg", "hunter2 tok-1"}}, Level::Debug),
         kStamp + "##[debug]*** ***\n"},
        // A batch of a step's output: each line as if logged alone, empty
        // lines kept, each masked on its own.
        {"output batch", entry("one\n\n\rtwo\r\nhunter2 tok-7\nlast", {{"raw_output", true}}),
         kStamp + "one\n" + kStamp + "\n" + kStamp + "two\n" + kStamp + "*** ***\n" + kStamp + "last\n"},
        {"output line with a carriage return", entry("50%\r100%\n", {{"raw_output", true}}),
         kStamp + "50%\n" + kStamp + "100%\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatter_->Format(c.in), c.out) << c.name;
}

TEST_F(GhaFormatterTest, MessagesAndCommandBodiesHideTheEngineMasks) {
    SetUpFormatter();
    // The mask is appended after the formatter was built, so these lines show the formatter
    // reading the masker's masks at each Format.
    masker_->Masks()->Append("added-later");
    // With a command, the command's argument is shown instead of the message, and the argument is
    // masked too.
    EXPECT_EQ(formatter_->Format(entry("x", {{"command", "warning"}, {"arg", "added-later"}})), kStamp + "***\n");
    EXPECT_EQ(formatter_->Format(entry("added-later")), kStamp + "***\n");
    // In a raw output batch the trailing newline adds no empty line: two input lines give two
    // stamped lines.
    EXPECT_EQ(formatter_->Format(entry("ok\nadded-later\n", {{"raw_output", true}})),
              kStamp + "ok\n" + kStamp + "***\n");
}

}  // namespace
}  // namespace skerrow::bridge
