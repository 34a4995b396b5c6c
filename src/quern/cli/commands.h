// The `quern` command: the engine's own command-line tool.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace quern::cli {

// Parses the command line and runs the chosen command; the exit status.
int Execute(int argc, char** argv);

struct EvalOptions {
    std::string Expression;    // the text between "${{" and "}}"
    std::string ContextsFile;  // empty: the contexts come from input
    // Empty: the plain evaluator. "job" or "step": as the engine evaluates
    // an if: condition at that level.
    std::string Condition;
};

// `quern eval`: evaluates one expression against the contexts (a JSON
// object, each top-level key a context, from the file or else from input
// unless input is a terminal) and writes one JSON line to output:
// {"kind":"<kind>","value":<value>}, or {"error":"<message>"} and status 1.
// As a condition, the expression may embed "${{ }}", gets the default
// success() check and the status functions: at step level they read
// job.status ("success" when not given), at job level the results of the
// jobs under needs.
int RunEval(const EvalOptions& options, std::istream& input, bool inputIsTerminal, std::ostream& output);

struct ValidateOptions {
    std::vector<std::string> Files;
    bool Strict = false;  // check workflows against the strict root (triggers required)
    bool Action = false;  // read every file as an action manifest, whatever its name
};

// `quern validate`: reads each file as a workflow, or as an action manifest
// when it is named action.yml or action.yaml, and writes every problem found
// to output as "FILE:LINE:COLUMN: message". Status 1 when any file has a
// problem, else 0.
int RunValidate(const ValidateOptions& options, std::ostream& output);

struct RunOptions {
    std::string Path;   // a workflow file or a directory of them; empty: .github/workflows of the workspace
    std::string Job;    // this job and the jobs it needs, whatever the event; empty: the event's jobs
    bool List = false;  // print the plan instead of running it
    std::vector<std::string> Matrix;     // KEY=VALUE: only matrix combinations with one of the values
    int Parallel = 0;                    // jobs at once; 0: one per processor
    std::vector<std::string> Platforms;  // label=image; "-self-hosted" is this machine, empty unmaps
    std::vector<std::string> Env;        // NAME=VALUE for the job environment
    std::vector<std::string> Secrets;    // NAME=VALUE, or NAME to take the value from this environment
    std::vector<std::string> Vars;       // NAME=VALUE for the vars context
    std::vector<std::string> Inputs;     // NAME=VALUE workflow inputs, the payload's "inputs"
    std::string Workdir;                 // the workspace; empty: the current directory
    std::string EventName = "push";
    std::string EventPath;                         // the event payload; empty: the inputs, or {}
    std::string ServerURL = "https://github.com";  // remote actions come from <ServerURL>/<owner>/<repo>
    std::string ActionCacheDir;                    // empty: the engine's default
    std::optional<bool> Terminal;                  // steps get a pseudo-terminal; unset: when output is a terminal
    bool JSON = false;                             // log entries as JSON lines
    bool Verbose = false;                          // debug entries too
    std::string SummaryDir;                        // step summaries go to DIR/<job>.md; empty: printed after each job
};

// `quern run`: plans the jobs that the event triggers in the workflow file,
// or in the workflow files of the directory, and runs them on this machine,
// each once the jobs it needs have finished and several at once (every
// matrix combination), printing the engine's log on standard output, each
// line labelled with its job. With List it prints the plan instead. Jobs whose runs-on names no
// label mapped to this machine are skipped. A first interrupt (SIGINT or
// SIGTERM) cancels the running jobs, whose always() and post stages still
// run; a second one stops them too. The secret GITHUB_TOKEN (or else the
// variable GITHUB_TOKEN of this environment, then kept as that secret) is
// github.token and authenticates the fetches of remote actions. Status 0 when every job that ran
// succeeded, 1 when one failed or the run was cancelled, 2 for bad input
// (a file that cannot be read or planned, a job that is not there; messages
// on errors).
int RunWorkflow(const RunOptions& options, std::ostream& output, std::ostream& errors);

}  // namespace quern::cli
