// The options of configure and remove, as the command line and the
// ACTIONS_RUNNER_INPUT_* variables give them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/http.h"
#include "registration/api_url_builder.h"

namespace skerrow::registration {

struct ConfigureRemoveRunner {
    // The HTTP client of the registration calls; created on first use.
    std::shared_ptr<common::http::Client> Client;
    std::string URL;
    std::string Name;
    std::string Token;
    std::string Pat;
    bool Unattended = false;
    bool Trace = false;
    ServiceHosts Hosts;

    std::shared_ptr<common::http::Client> GetHTTPClient();
    // Fills options still empty or false from their ACTIONS_RUNNER_INPUT_* stand-ins.
    void ReadFromEnvironment();
};

struct ConfigureRunner : ConfigureRemoveRunner {
    std::vector<std::string> Labels;
    bool NoDefaultLabels = false;
    std::vector<std::string> SystemLabels;
    std::string RunnerGroup;
    bool Ephemeral = false;
    std::string RunnerGuard;
    bool Replace = false;
    bool DisableUpdate = false;
    std::string WorkFolder = "_work";
    bool PrintJITConfig = false;
    bool SaveActionsRunnerConfig = false;

    void ReadFromEnvironment();
};

struct RemoveRunner : ConfigureRemoveRunner {
    bool Force = false;
    std::string JITConfig;
    bool Local = false;
};

}  // namespace skerrow::registration
