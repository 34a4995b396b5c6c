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

}  // namespace
}  // namespace quern::runner
