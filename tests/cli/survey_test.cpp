/*
 * These tests drive Interactive through string streams, with the third constructor argument saying
 * whether input comes from a terminal. Without one, each prompt returns its default and prints a
 * "Failed to retrieve your choice" line. With one, it reads one line per prompt, falling back the
 * same way on empty, unparsable or missing input.
 */
#include "cli/survey.h"

#include <sstream>

#include <gtest/gtest.h>

namespace skerrow::cli {
namespace {

TEST(InteractiveTest, WithoutATerminalEveryPromptTakesItsDefault) {
    std::istringstream in("ignored\n");
    std::ostringstream out;
    Interactive survey(in, out, false);
    EXPECT_EQ(survey.GetInput("Name", "runner-1"), "runner-1");
    EXPECT_EQ(survey.GetSelectInput("Group", {"Default", "Other"}, "Default"), "Default");
    // Without a terminal, multi-select returns every option, printed space-separated in brackets.
    EXPECT_EQ(survey.GetMultiSelectInput("Labels", {"a", "b"}), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(out.str(),
              "Failed to retrieve your choice using default: runner-1\n"
              "Failed to retrieve your choice using default runner group: Default\n"
              "Failed to retrieve your choice selecting all: [a b]\n");
}

TEST(InteractiveTest, ReadsAnswersOnATerminal) {
    // The lines, traced: "  my-runner " is trimmed; the empty line gives the default; "2" is
    // 1-based and picks "Other"; "7" is out of range; "1, 3" picks a and c; the empty line and "x"
    // both select all.
    std::istringstream in("  my-runner \n\n2\n7\n1, 3\n\nx\n");
    std::ostringstream out;
    Interactive survey(in, out, true);
    EXPECT_EQ(survey.GetInput("Name", "d"), "my-runner");
    EXPECT_EQ(survey.GetInput("Name", "d"), "d");
    EXPECT_EQ(survey.GetSelectInput("ignored", {"Default", "Other"}, "Default"), "Other");
    EXPECT_EQ(survey.GetSelectInput("ignored", {"Default", "Other"}, "Default"), "Default");  // out of range
    std::vector<std::string> options{"a", "b", "c"};
    EXPECT_EQ(survey.GetMultiSelectInput("Labels", options), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(survey.GetMultiSelectInput("Labels", options), options);
    EXPECT_EQ(survey.GetMultiSelectInput("Labels", options), options);  // not a number
    EXPECT_NE(out.str().find("Choose a runner group:"), std::string::npos);
    // The select prompt prints its own "Choose a runner group:" heading and never the title it was
    // passed.
    EXPECT_EQ(out.str().find("ignored"), std::string::npos);
    EXPECT_NE(out.str().find("Failed to retrieve your choice using default runner group: Default"), std::string::npos);
    EXPECT_NE(out.str().find("Failed to retrieve your choice selecting all: [a b c]"), std::string::npos);
}

TEST(InteractiveTest, EndOfInputOnATerminalTakesTheDefault) {
    std::istringstream in("");
    std::ostringstream out;
    Interactive survey(in, out, true);
    // End of input on a terminal behaves like an empty answer: the default, with the failure line.
    EXPECT_EQ(survey.GetInput("Name", "d"), "d");
    EXPECT_NE(out.str().find("Failed to retrieve your choice using default: d"), std::string::npos);
}

}  // namespace
}  // namespace skerrow::cli
