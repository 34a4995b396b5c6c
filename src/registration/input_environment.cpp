// The ACTIONS_RUNNER_INPUT_* variables that stand in for configure and
// remove options. Each fills its option only where the command line left it
// empty or false; a string variable counts when set, even to "".
#include "common/env.h"
#include "common/strings.h"
#include "registration/options.h"

namespace skerrow::registration {

namespace {

void fillString(std::string& option, const char* name) {
    if (!option.empty()) return;
    if (auto value = common::LookupEnv(name)) option = *value;
}

void fillBool(bool& option, const char* name) {
    if (option) return;
    if (auto value = common::LookupEnvBool(name)) option = *value;
}

}  // namespace

std::shared_ptr<common::http::Client> ConfigureRemoveRunner::GetHTTPClient() {
    if (!Client) Client = std::make_shared<common::http::Client>();
    return Client;
}

void ConfigureRemoveRunner::ReadFromEnvironment() {
    fillString(Pat, "ACTIONS_RUNNER_INPUT_PAT");
    fillString(Token, "ACTIONS_RUNNER_INPUT_TOKEN");
    fillBool(Unattended, "ACTIONS_RUNNER_INPUT_UNATTENDED");
    fillString(URL, "ACTIONS_RUNNER_INPUT_URL");
}

void ConfigureRunner::ReadFromEnvironment() {
    ConfigureRemoveRunner::ReadFromEnvironment();
    fillBool(Ephemeral, "ACTIONS_RUNNER_INPUT_EPHEMERAL");
    fillBool(DisableUpdate, "ACTIONS_RUNNER_INPUT_DISABLEUPDATE");
    fillString(Name, "ACTIONS_RUNNER_INPUT_NAME");
    if (Labels.empty()) {
        if (auto value = common::LookupEnv("ACTIONS_RUNNER_INPUT_LABELS")) Labels = common::SplitString(*value, ",");
    }
    fillBool(Replace, "ACTIONS_RUNNER_INPUT_REPLACE");
}

}  // namespace skerrow::registration
