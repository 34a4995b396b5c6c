// The engine configuration: what one engine run is given, shared by the run
// contexts of its jobs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quern/core/executor.h"
#include "quern/model/job.h"
#include "quern/runner/job/job_semaphore.h"

namespace quern::runner {

struct RunContext;
class ActionCache;

struct Config {
    std::string Actor;           // github.actor
    std::string Workdir;         // the host directory standing for the workspace
    std::string ActionCacheDir;  // base directory of the caches; see RunContext::ActionCacheDir
    // Where remote actions come from; empty: the engine's git cache below
    // ActionCacheDir, made on first use.
    std::shared_ptr<runner::ActionCache> ActionCache;
    bool BindWorkdir = false;                    // containers only
    std::string EventName;                       // github.event_name
    std::string EventPath;                       // file to read the event payload from
    std::string DefaultBranch;                   // written into the event payload when it names none
    bool ReuseContainers = false;                // containers only
    bool ForcePull = false;                      // containers only
    bool ForceRebuild = false;                   // containers only
    bool LogOutput = false;                      // step output at info level (else debug)
    bool JSONLogger = false;                     // entries as JSON instead of the job console form
    bool LogPrefixJobID = false;                 // label console lines with the job ID, not its name
    std::map<std::string, std::string> Env;      // base environment of the job
    std::map<std::string, std::string> Inputs;   // workflow inputs
    std::map<std::string, std::string> Secrets;  // the secrets context
    std::map<std::string, std::string> Vars;     // the vars context
    std::string Token;                           // github.token
    bool InsecureSecrets = false;                // secrets are not masked in the log
    std::string GitHubInstance = "github.com";   // host name of the service instance
    std::string GitHubServerURL;                 // explicit service addresses
    std::string GitHubAPIServerURL;
    std::string GitHubGraphQlAPIServerURL;
    // The public service: its host, and the API addresses used for it.
    std::string PublicGitHubInstance = "github.com";
    std::string PublicGitHubAPIServerURL = "https://api.github.com";
    std::string PublicGitHubGraphQlAPIServerURL = "https://api.github.com/graphql";
    // runs-on label (lower case) to image; "-self-hosted" is this machine.
    std::map<std::string, std::string> Platforms;
    // Containers only.
    bool Privileged = false;
    std::string UsernsMode;
    std::string ContainerArchitecture;
    std::string ContainerDaemonSocket;
    std::string ContainerOptions;
    std::vector<std::string> ContainerCapAdd;
    std::vector<std::string> ContainerCapDrop;
    std::string ContainerNetworkMode;
    bool UseGitIgnore = false;  // honour ignore files when copying directories
    bool AutoRemove = false;    // remove the job's environment even after a failure
    // The local results and artifact service; with ArtifactServerPath set,
    // steps get the ACTIONS_RUNTIME_* variables.
    std::string ArtifactServerPath;
    std::string ArtifactServerAddr;
    std::string ArtifactServerPort;
    bool NoSkipCheckout = false;                             // action handling
    std::string RemoteName;                                  // git remote for repository discovery
    std::vector<std::string> ReplaceGheActionWithGithubCom;  // action fetching
    std::string ReplaceGheActionTokenWithGithubCom;          // action fetching
    // Matrix filter: a combination is kept when each of its keys named here
    // has its value's text in the key's set.
    std::map<std::string, std::set<std::string>> Matrix;
    // Scripts of this machine run before a job's first step and after its
    // last (job hooks); empty: none.
    std::string JobStartedHook;
    std::string JobCompletedHook;
    // The job's directory: a name below the cache directory or a path;
    // empty: a random name.
    std::string HostEnvironmentDir;
    // Replaces the built-in executor for a job type.
    std::map<model::JobType, std::function<core::Executor(RunContext&)>> CustomExecutor;
    // When positive, at most this many jobs of the default type run at once
    // across the run contexts sharing this configuration.
    int Parallel = 0;
    // Created by the first RunContext::Executor call when Parallel is positive.
    std::shared_ptr<JobSemaphore> semaphore;

    // GitHubInstance, or GitHubServerURL without its scheme when set.
    std::string GetGitHubInstance() const;
    // GitHubServerURL, else "https://<instance>".
    std::string GetGitHubServerURL() const;
    // The explicit address, else the public service's for its host, else
    // "https://<instance>/api/v3" (".../api/graphql").
    std::string GetGitHubAPIServerURL() const;
    std::string GetGitHubGraphQlAPIServerURL() const;
    // Whether the job logs its debug messages: ACTIONS_STEP_DEBUG or
    // ACTIONS_RUNNER_DEBUG is "true" (in any case) among the variables or
    // the secrets.
    bool StepDebug() const;
};

// config.ActionCacheDir, else "quern" under XDG_CACHE_HOME, ~/.cache, the
// current directory, TMPDIR or /tmp, the first that is known.
std::string ActionCacheDir(const Config& config);

}  // namespace quern::runner
