// The job's environment variables and search path as its steps change them:
// the job environment (built once, on first use), the variables steps set for
// the rest of the job (GITHUB_ENV, set-env), and the directories they put in
// front of the search path (GITHUB_PATH, add-path), newest first.
//
// The job's task changes it while the task that re-evaluates a running step's
// condition on a cancellation reads it: every operation takes the lock, and
// readers get copies.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quern::runner {

class JobEnvironment {
public:
    using StringMap = std::map<std::string, std::string>;

    // build makes the job environment when it is first needed.
    explicit JobEnvironment(std::function<StringMap()> build) : build_(std::move(build)) {}

    // The job environment, with "QUERN" set to "true".
    StringMap Get();
    // One variable of the job environment; empty when it is not set.
    std::string Lookup(const std::string& name);
    // Replaces the job environment; without one it is built again on next
    // use.
    void Replace(std::optional<StringMap> env);
    // Applies change to the job environment. change must not use this
    // object.
    void Update(const std::function<void(StringMap&)>& change);
    // Sets a variable in the job environment and among the variables set for
    // the rest of the job. With ignoreCase, a variable of the same name in
    // another case is overwritten under its own spelling.
    void SetVariable(const std::string& name, const std::string& value, bool ignoreCase);
    // The variables steps set for the rest of the job.
    StringMap Global() const;

    // Puts path at the front of the added search path, removing it further
    // back.
    void AddPath(const std::string& path);
    // The directories steps added to the search path, newest first.
    std::vector<std::string> ExtraPath() const;

private:
    StringMap& envLocked();

    const std::function<StringMap()> build_;
    mutable std::mutex mu_;
    std::optional<StringMap> env_;        // guarded by mu_
    StringMap global_;                    // guarded by mu_
    std::vector<std::string> extraPath_;  // guarded by mu_
};

}  // namespace quern::runner
