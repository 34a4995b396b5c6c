// A runner "r1" configured against a fresh local Actions service in a
// temporary working directory, and the real skerrow binary run there.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/devservice_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace skerrow::testing {

class ConfiguredRunnerTest : public ::testing::Test {
protected:
    ConfiguredRunnerTest() {
        service_.SetConfig(R"({"message_poll_seconds": 1})");
        auto configured = Skerrow({"configure", "--url", service_.BaseURL() + "/owner/repo", "--token",
                                   service_.RegistrationToken(), "--unattended", "--name", "r1"});
        EXPECT_EQ(configured.status, 0) << configured.output;
    }

    // skerrow with these arguments in the working directory, without the
    // environment that stands in for options.
    ProcessOptions Options(std::vector<std::string> args) {
        ProcessOptions options;
        options.args = std::move(args);
        options.workingDirectory = dir_.Path().string();
        options.unsetEnv = {"ACTIONS_RUNNER_INPUT_URL",       "ACTIONS_RUNNER_INPUT_TOKEN", "ACTIONS_RUNNER_INPUT_NAME",
                            "ACTIONS_RUNNER_INPUT_JITCONFIG", "ACTIONS_RUNNER_INPUT_ONCE",  "SKIP_TLS_CERT_VALIDATION"};
        return options;
    }
    ProcessResult Skerrow(std::vector<std::string> args) {
        return RunProcess(SKERROW_BINARY, Options(std::move(args)));
    }

    DevService service_;
    TempDir dir_;
};

}  // namespace skerrow::testing
