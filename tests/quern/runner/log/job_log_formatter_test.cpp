/*
 * Checks how job lines reach the console. A table of field sets, levels and messages runs through
 * JobLogFormatter::Format in plain and in coloured form. A second table sets CLICOLOR_FORCE and
 * CLICOLOR and then asks ColoredOutput whether colour is on, given whether the output is a
 * terminal. These variables are process-wide, so each case sets or clears both, and both are
 * cleared again at the end.
 */
#include "quern/runner/log/job_log_formatter.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace quern::runner {
namespace {

using common::log::Level;

TEST(JobLogFormatterTest, PlainAndColouredForms) {
    // Each case gives the formatter's colour and job-ID switches, the entry's fields, level and
    // message, and the exact text expected. For example, prefixJobID swaps the [build] prefix for
    // [b1] from the jobID field, and a message without a final newline gets one.
    const struct {
        bool colored;
        bool prefixJobID;
        common::log::Fields fields;
        Level level;
        std::string message;
        std::string want;
    } cases[] = {
        {false, false, {{"job", "build"}, {"jobID", "b1"}}, Level::Info, "hello\n", "[build] hello\n"},
        {false, true, {{"job", "build"}, {"jobID", "b1"}}, Level::Info, "hello", "[b1] hello\n"},
        {false, false, {{"job", "build"}}, Level::Debug, "details", "[build] [DEBUG] details\n"},
        {false, false, {{"job", "build"}, {"raw_output", true}}, Level::Debug, "out\n", "[build]   | out\n"},
        {false, false, {{"job", "build"}, {"dryrun", true}}, Level::Debug, "x", "*DRYRUN* [build] [DEBUG] x\n"},
        {false, false, {{"job", "build"}, {"dryrun", false}}, Level::Info, "x\n\n", "[build] x\n\n"},
        {true, false, {{"job", "build"}}, Level::Info, "hello", "\033[33m[build] \033[0mhello\n"},
        {true, false, {{"job", "build"}, {"raw_output", true}}, Level::Info, "out", "\033[33m|\033[0m out\n"},
        // A batch of output: a console line for each of its lines.
        {false,
         false,
         {{"job", "build"}, {"raw_output", true}},
         Level::Info,
         "one\n\nthree\n",
         "[build]   | one\n[build]   | \n[build]   | three\n"},
        {true,
         false,
         {{"job", "build"}, {"raw_output", true}},
         Level::Info,
         "a\nb",
         "\033[33m|\033[0m a\n\033[33m|\033[0m b\n"},
        {true,
         false,
         {{"job", "build"}, {"dryrun", true}},
         Level::Debug,
         "x",
         "\033[1m\033[37m\033[7m*DRYRUN*\033[0m \033[33m[build] \033[0m[DEBUG] x\n"},
    };
    for (const auto& c : cases) {
        // 33 is the colour code: the coloured cases expect it as the escape "\033[33m" before the
        // job prefix or the raw-output bar, closed by "\033[0m".
        JobLogFormatter formatter(33, c.prefixJobID, c.colored);
        common::log::Entry entry;
        entry.level = c.level;
        entry.message = c.message;
        entry.fields = c.fields;
        EXPECT_EQ(formatter.Format(entry), c.want) << c.message;
    }
}

TEST(JobLogFormatterTest, ColourFollowsTheEnvironmentAndTheTerminal) {
    const struct {
        const char* force;
        const char* color;
        bool terminal;
        bool want;
    } cases[] = {
        {nullptr, nullptr, true, true}, {nullptr, nullptr, false, false}, {nullptr, "0", true, false},
        {nullptr, "1", false, false},   {"1", "0", false, true},          {"0", nullptr, true, false},
        {"", nullptr, false, true},
    };
    for (const auto& c : cases) {
        // An overwrite flag of 1 replaces any value left by the previous case. A null entry means
        // the variable must be absent, so it is unset.
        if (c.force != nullptr) ::setenv("CLICOLOR_FORCE", c.force, 1);
        else ::unsetenv("CLICOLOR_FORCE");
        if (c.color != nullptr) ::setenv("CLICOLOR", c.color, 1);
        else ::unsetenv("CLICOLOR");
        // Rules traced by the table. With neither variable set, colour follows the terminal.
        // CLICOLOR=0 turns it off on a terminal, and CLICOLOR=1 does not turn it on without one.
        // CLICOLOR_FORCE=1 turns it on without a terminal, even over CLICOLOR=0. CLICOLOR_FORCE=0
        // turns it off on a terminal. The message shows "-" for an unset variable.
        EXPECT_EQ(ColoredOutput(c.terminal), c.want) << (c.force ? c.force : "-") << (c.color ? c.color : "-");
    }
    ::unsetenv("CLICOLOR_FORCE");
    ::unsetenv("CLICOLOR");
}

}  // namespace
}  // namespace quern::runner
