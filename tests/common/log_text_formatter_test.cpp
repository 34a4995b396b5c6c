/*
 * Checks TextFormatter's one-line logfmt output: the time in UTC with milliseconds, then level,
 * msg and the fields in their given order.
 */
#include "common/log_text_formatter.h"

#include <gtest/gtest.h>

namespace common::log {
namespace {

using namespace std::chrono;

TEST(LogTextFormatterTest, WritesOneLogfmtLine) {
    Entry entry;
    entry.time = sys_days{2024y / 3 / 9} + 7h + 8min + 9s + 10ms;
    entry.level = Level::Warn;
    entry.message = "job started";
    entry.fields = {{"job", "build"},
                    {"attempt", 2},
                    {"dir", "/tmp/w-1"},
                    {"empty", ""},
                    {"quote", "a\"b"},
                    {"stepID", FieldValue::List{"a", "b"}},
                    {"matrix", FieldValue::Map{{"os", "linux"}}},
                    {"none", nullptr}};
    // Plain values such as build, 2 and /tmp/w-1 stay bare, while the empty string, the quote, the
    // list, the map and the null value are written quoted and escaped.
    EXPECT_EQ(TextFormatter().Format(entry),
              "time=\"2024-03-09T07:08:09.010Z\" level=warning msg=\"job started\" job=build attempt=2 dir=/tmp/w-1 "
              "empty=\"\" quote=\"a\\\"b\" stepID=\"[a b]\" matrix=\"map[os:linux]\" none=\"<nil>\"\n");
}

TEST(LogTextFormatterTest, MessageStaysOnOneLine) {
    Entry entry;
    entry.message = "first\nsecond";
    const std::string line = TextFormatter().Format(entry);
    EXPECT_NE(line.find("msg=\"first\\nsecond\""), std::string::npos) << line;
    // The embedded line feed is escaped, so the only raw one is the final terminator.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
}

}  // namespace
}  // namespace common::log
