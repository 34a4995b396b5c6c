#include "quern/runner/commands/line_writer.h"

#include <gtest/gtest.h>

namespace quern::runner {
namespace {

TEST(LineWriterTest, HandsOnWholeLinesOnly) {
    const struct {
        std::vector<std::string> writes;
        std::vector<std::string> lines;
    } cases[] = {
        {{"ab", "c\nd\n"}, {"abc\n", "d\n"}},
        {{"x"}, {}},
        {{"one\ntwo\nthr", "ee", "\n"}, {"one\n", "two\n", "three\n"}},
        {{"\n\n"}, {"\n", "\n"}},
        {{std::string("a\0b\n", 4)}, {std::string("a\0b\n", 4)}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        auto writer = NewLineWriter({[&](std::string_view line) {
            lines.emplace_back(line);
            return true;
        }});
        for (const auto& bytes : c.writes) EXPECT_TRUE(writer(bytes));
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(LineWriterTest, AHandlerReturningFalseStopsTheChainForThatLine) {
    std::vector<std::string> seen;
    auto writer = NewLineWriter({
        [&](std::string_view line) {
            seen.push_back("first " + std::string(line));
            return line != "stop\n";
        },
        [&](std::string_view line) {
            seen.push_back("second " + std::string(line));
            return true;
        },
    });
    EXPECT_TRUE(writer("stop\ngo\n"));
    EXPECT_EQ(seen, (std::vector<std::string>{"first stop\n", "first go\n", "second go\n"}));
}

// Lines every handler passed go to the output in batches: one per write,
// and one before each line that may be a workflow command, so that what a
// handler logs for it follows the lines printed before it.
TEST(LineWriterTest, HandsOnPassedLinesInBatches) {
    std::vector<std::string> events;
    auto writer = NewLineWriter({[&](std::string_view line) {
                                    if (!line.starts_with("::")) return true;
                                    events.push_back("command " + std::string(line));
                                    return false;
                                }},
                                [&](std::string_view lines) { events.push_back("output " + std::string(lines)); });
    EXPECT_TRUE(writer("a\nb\n::debug::x\nc\npart"));
    EXPECT_TRUE(writer("ial\n##[notice]y\n"));
    EXPECT_TRUE(writer("d\n"));
    EXPECT_EQ(events, (std::vector<std::string>{"output a\nb\n", "command ::debug::x\n", "output c\n",
                                                "output partial\n", "output ##[notice]y\n", "output d\n"}));
}

// Output that never ends its line is handed on in pieces instead of growing
// without bound; a piece ends after a blank near the limit when there is one.
TEST(LineWriterTest, AnUnendedLineGoesOnInPiecesPastTheLimit) {
    std::vector<std::string> lines;
    auto writer = NewLineWriter({[&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    }});
    const std::string chunk(512, 'x');
    for (std::size_t written = 0; written < 2 * kMaxPendingLine + chunk.size(); written += chunk.size()) {
        ASSERT_TRUE(writer(chunk));
    }
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) EXPECT_EQ(line, std::string(kMaxPendingLine, 'x') + "\n");
    ASSERT_TRUE(writer("end\n"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines.back(), chunk + "end\n");

    lines.clear();
    const std::string token = "secret-token-value";
    const std::string head(kMaxPendingLine - token.size() / 2, 'y');
    ASSERT_TRUE(writer(head + " " + token + std::string(kMaxPendingLine, 'z')));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), head + " \n");  // the token stays whole on the next line
}

}  // namespace
}  // namespace quern::runner
