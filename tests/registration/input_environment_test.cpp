/*
 * Checks that ReadFromEnvironment fills ConfigureRunner and RemoveRunner options from
 * ACTIONS_RUNNER_INPUT_ variables. ScopedEnv sets those variables for the test and unsets them
 * when it ends.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "registration/options.h"

namespace skerrow::registration {
namespace {

// Sets variables for one test and restores the environment afterwards.
class ScopedEnv {
public:
    explicit ScopedEnv(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {
        // The final 1 overwrites any value already set.
        for (const auto& [name, value] : vars_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : vars_) ::unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::string> vars_;
};

TEST(ReadFromEnvironmentTest, FillsOnlyWhatTheCommandLineLeftEmptyOrFalse) {
    ScopedEnv env({{"ACTIONS_RUNNER_INPUT_URL", "https://env.example/o"},
                   {"ACTIONS_RUNNER_INPUT_TOKEN", ""},
                   {"ACTIONS_RUNNER_INPUT_PAT", "pat"},
                   {"ACTIONS_RUNNER_INPUT_UNATTENDED", "Yes"},
                   {"ACTIONS_RUNNER_INPUT_EPHEMERAL", "maybe"},
                   {"ACTIONS_RUNNER_INPUT_DISABLEUPDATE", "0"},
                   {"ACTIONS_RUNNER_INPUT_REPLACE", "TRUE"},
                   {"ACTIONS_RUNNER_INPUT_NAME", "env-name"},
                   {"ACTIONS_RUNNER_INPUT_LABELS", "a,b,,c"}});

    ConfigureRunner fromEnv;
    fromEnv.Token = "";
    // Token is set empty first, so only the environment could supply it.
    fromEnv.ReadFromEnvironment();
    EXPECT_EQ(fromEnv.URL, "https://env.example/o");
    EXPECT_EQ(fromEnv.Pat, "pat");
    // An empty variable leaves the empty Token as it is.
    EXPECT_EQ(fromEnv.Token, "");
    // Yes and TRUE read as true, while maybe and 0 leave the flag false.
    EXPECT_TRUE(fromEnv.Unattended);
    EXPECT_FALSE(fromEnv.Ephemeral);
    EXPECT_FALSE(fromEnv.DisableUpdate);
    EXPECT_TRUE(fromEnv.Replace);
    EXPECT_EQ(fromEnv.Name, "env-name");
    // Labels are split on commas, with empty entries kept.
    EXPECT_EQ(fromEnv.Labels, (std::vector<std::string>{"a", "b", "", "c"}));

    // Values set before the call are kept in place of the environment's.
    ConfigureRunner fromFlags;
    fromFlags.URL = "https://flag.example/o";
    fromFlags.Name = "flag-name";
    fromFlags.Labels = {"x"};
    fromFlags.ReadFromEnvironment();
    EXPECT_EQ(fromFlags.URL, "https://flag.example/o");
    EXPECT_EQ(fromFlags.Name, "flag-name");
    EXPECT_EQ(fromFlags.Labels, (std::vector<std::string>{"x"}));

    // remove reads only the shared variables
    RemoveRunner remove;
    remove.ReadFromEnvironment();
    EXPECT_EQ(remove.URL, "https://env.example/o");
    EXPECT_TRUE(remove.Unattended);
    EXPECT_EQ(remove.Name, "");
}

}  // namespace
}  // namespace skerrow::registration
