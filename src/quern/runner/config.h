// The engine configuration: what one engine run is given, shared by the run
// contexts of its jobs.
#pragma once

#include <map>
#include <string_view>
#include <string>

namespace quern::runner {

struct Config {
    std::string Actor;          // github.actor
    std::string Workdir;        // the host directory standing for the workspace
    std::string EventName;      // github.event_name
    std::string DefaultBranch;  // written into the event payload when it names none
    bool JSONLogger = false;    // entries as JSON instead of the job console form
    bool LogPrefixJobID = false;  // label console lines with the job ID, not its name
    std::map<std::string, std::string> Env;      // base environment of the job
    std::map<std::string, std::string> Secrets;  // the secrets context
    std::map<std::string, std::string> Vars;     // the vars context
    std::string Token;                           // github.token
    bool InsecureSecrets = false;                // secrets are not masked in the log
    std::string RemoteName;                      // git remote for repository discovery
    std::string GitHubInstance = "github.com";   // host name of the service instance
    std::string GitHubServerURL;                 // explicit service addresses
    std::string GitHubAPIServerURL;
    std::string GitHubGraphQlAPIServerURL;

    // GitHubInstance, or GitHubServerURL without its scheme when set.
    std::string GetGitHubInstance() const;
    // GitHubServerURL, else "https://<instance>".
    std::string GetGitHubServerURL() const;
    // The explicit address, else the public service's for its host, else
    // "https://<instance>/api/v3" (".../api/graphql").
    std::string GetGitHubAPIServerURL() const;
    std::string GetGitHubGraphQlAPIServerURL() const;
};

}  // namespace quern::runner
