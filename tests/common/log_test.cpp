/*
 * Exercises the logger: level names and parsing, filtering that skips both writing and argument
 * formatting for disabled levels, field order on derived entries, and the panic and fatal paths.
 * Most tests route a Logger through Recorder, whose formatter keeps each Entry it formats and
 * writes only the message, so both the bytes and the entries' levels and fields can be checked.
 * Entries derive from a logger through WithField or WithFields, and logging through one uses the
 * logger's level, output and formatter as they are at that moment.
 */
#include "common/log.h"

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log_text_formatter.h"
#include "common/strings.h"

namespace common::log {
namespace {

// Keeps every entry it formats and writes just the message.
class RecordingFormatter : public Formatter {
public:
    std::string Format(const Entry& entry) override {
        entries.push_back(entry);
        return entry.message + "\n";
    }
    std::vector<Entry> entries;
};

// Members initialise in declaration order: formatter and written must exist before logger is
// built, since logger takes the formatter and its output appends to written through this.
struct Recorder {
    // The kept entries hold the logger, which holds the formatter: break the cycle.
    ~Recorder() { formatter->entries.clear(); }

    std::shared_ptr<RecordingFormatter> formatter = std::make_shared<RecordingFormatter>();
    std::string written;
    std::shared_ptr<Logger> logger = Logger::New([this](std::string_view bytes) { written += bytes; }, Level::Info,
                                                 formatter);
};

TEST(LogTest, LevelNamesRoundTrip) {
    const struct {
        Level level;
        std::string_view name;
    } cases[] = {{Level::Panic, "panic"}, {Level::Fatal, "fatal"}, {Level::Error, "error"}, {Level::Warn, "warning"},
                 {Level::Info, "info"},   {Level::Debug, "debug"}, {Level::Trace, "trace"}};
    for (const auto& c : cases) {
        EXPECT_EQ(LevelName(c.level), c.name);
        // Level::Warn is named "warning", yet ParseLevel also accepts "warn", and it ignores case,
        // as "DEBUG" shows.
        EXPECT_EQ(ParseLevel(c.name), c.level);
    }
    EXPECT_EQ(ParseLevel("warn"), Level::Warn);
    EXPECT_EQ(ParseLevel("DEBUG"), Level::Debug);
    const auto bad = ParseLevel("verbose");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().Message(), "not a valid log level: \"verbose\"");
}

// A value that counts how often it is formatted.
struct Counted {
    int* formatted;
};

}  // namespace
}  // namespace common::log

// Each formatting increments the counter and prints the new count, so the count tells how many
// times the logger formatted its arguments.
template <>
struct fmt::formatter<common::log::Counted> : fmt::formatter<int> {
    auto format(const common::log::Counted& value, format_context& ctx) const {
        return fmt::formatter<int>::format(++*value.formatted, ctx);
    }
};

namespace common::log {
namespace {

TEST(LogTest, WritesOnlyEnabledLevelsAndFormatsOnlyThose) {
    Recorder r;
    int formatted = 0;
    r.logger->Debugf("hidden {}", Counted{&formatted});
    r.logger->Trace("hidden");
    r.logger->Infof("shown {}", Counted{&formatted});
    r.logger->Error("also shown");
    // With the level at Info, the Debugf argument was never formatted; only the Infof one was,
    // which printed 1.
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(r.written, "shown 1\nalso shown\n");
    ASSERT_EQ(r.formatter->entries.size(), 2u);
    EXPECT_EQ(r.formatter->entries[0].level, Level::Info);
    EXPECT_EQ(r.formatter->entries[1].level, Level::Error);

    r.logger->SetLevel(Level::Trace);
    r.logger->Trace("now shown");
    // Levels run from Panic, the least verbose, to Trace; at Error, Warn is filtered out.
    r.logger->SetLevel(Level::Error);
    r.logger->Warn("now hidden");
    EXPECT_EQ(r.written, "shown 1\nalso shown\nnow shown\n");
}

TEST(LogTest, FieldsKeepTheirOrderAndDerivedEntriesStayApart) {
    Recorder r;
    const Entry job = r.logger->WithFields({{"job", "build"}, {"jobID", "b1"}});
    // Setting an existing key replaces its value in place: "job" keeps its first position, and the
    // new "step" goes at the end.
    const Entry step = job.WithField("step", "Run tests").WithField("job", "renamed");
    step.Infof("line {}", 1);
    job.Info("job line");

    ASSERT_EQ(r.formatter->entries.size(), 2u);
    const Entry& fromStep = r.formatter->entries[0];
    EXPECT_EQ(fromStep.message, "line 1");
    EXPECT_EQ(fromStep.fields, (Fields{{"job", "renamed"}, {"jobID", "b1"}, {"step", "Run tests"}}));
    EXPECT_EQ(fromStep.logger, r.logger);
    EXPECT_EQ(*fromStep.Find("step"), FieldValue("Run tests"));
    EXPECT_EQ(fromStep.Find("missing"), nullptr);
    EXPECT_EQ(r.formatter->entries[1].fields, (Fields{{"job", "build"}, {"jobID", "b1"}}));
    EXPECT_TRUE(step.message.empty());  // logging leaves the entry as it was
}

TEST(LogTest, EntryTakesTheLoggersLaterSettings) {
    Recorder r;
    const Entry entry = r.logger->WithField("k", 1);
    std::ostringstream other;
    r.logger->SetOutput(StreamOutput(other));
    r.logger->SetFormatter(std::make_shared<TextFormatter>());
    // The entry was made before both changes yet uses the new output and formatter, so it reads
    // them from the logger when it logs.
    entry.Info("hello");
    EXPECT_TRUE(r.written.empty());
    EXPECT_THAT(other.str(), ::testing::EndsWith(" level=info msg=hello k=1\n"));
}

TEST(LogTest, EntryWithoutLoggerDropsItsLogs) {
    const Entry entry = Entry().WithField("k", "v");
    // An entry with no logger counts even Panic as disabled and drops its logs, yet Panic still
    // throws.
    EXPECT_FALSE(entry.IsLevelEnabled(Level::Panic));
    entry.Error("nowhere");
    EXPECT_THROW(entry.Panic("still panics"), PanicError);
}

// Concurrent entries reach the output whole: the output below appends one
// byte at a time, so unserialised writers would interleave their lines.
TEST(LogTest, ConcurrentWritersNeverMixLines) {
    std::string written;
    const auto logger = Logger::New(
        [&written](std::string_view bytes) {
            for (char c : bytes) written.push_back(c);
        },
        Level::Info, std::make_shared<TextFormatter>());
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    {
        // The jthreads join when this block ends, so every write has finished before written is
        // read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const Entry entry = logger->WithField("thread", t);
                for (int i = 0; i < kLines; ++i) entry.Infof("line {} of thread {}", i, t);
            });
        }
    }
    const auto lines = SplitString(written, "\n");
    // Each line ends with a line feed, so splitting leaves one empty part after the last line.
    ASSERT_EQ(lines.size(), kThreads * kLines + 1u);
    // The back-reference \1 requires the thread field to carry the same number as the message, so
    // a line stitched from two writers fails to match.
    const std::regex line(R"re(time="[^"]+" level=info msg="line [0-9]+ of thread ([0-9])" thread=\1)re");
    for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], line)) << lines[i];
}

TEST(LogTest, PanicWritesThenThrows) {
    Recorder r;
    r.logger->SetLevel(Level::Panic);
    try {
        r.logger->WithField("k", "v").Panicf("broken {}", "invariant");
        FAIL() << "Panic returned";
    } catch (const PanicError& e) {
        // what() holds only the formatted message, without the field k=v.
        EXPECT_STREQ(e.what(), "broken invariant");
    }
    EXPECT_EQ(r.written, "broken invariant\n");
    ASSERT_EQ(r.formatter->entries.size(), 1u);
    EXPECT_EQ(r.formatter->entries[0].level, Level::Panic);
}

TEST(LogDeathTest, FatalWritesThenExitsWithStatusOne) {
    const auto logger = Logger::New(StreamOutput(std::cerr), Level::Info, std::make_shared<TextFormatter>());
    // EXPECT_EXIT runs the statement in a child process and matches the pattern against its
    // standard error, where this logger writes.
    EXPECT_EXIT(logger->WithField("code", 7).Fatalf("cannot go on: {}", "disk full"), ::testing::ExitedWithCode(1),
                "level=fatal msg=\"cannot go on: disk full\" code=7");
}

TEST(LogTest, DefaultLoggerWritesTextAtInfo) {
    Logger& logger = Default();
    EXPECT_EQ(&logger, &Default());
    EXPECT_EQ(logger.GetLevel(), Level::Info);
    EXPECT_NE(dynamic_cast<TextFormatter*>(logger.GetFormatter().get()), nullptr);
    // Entries derived from the default logger point back to that very object.
    EXPECT_EQ(logger.WithField("k", 1).logger.get(), &logger);
}

}  // namespace
}  // namespace common::log
