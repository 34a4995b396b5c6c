/*
 * Keeps the job's environment map, built lazily by the builder, next to the variables steps set
 * for the rest of the job and the directories they add to the search path. Each public method
 * takes mu_ before touching any of the three. Methods that reach the job map go through envLocked,
 * which builds the map when it is absent and writes QUERN=true on every call. Because of that,
 * Get, Lookup, Update and SetVariable see the variable even after Replace stored a map without it.
 */
#include "quern/runner/job/job_environment.h"

#include <algorithm>

#include "common/strings.h"

namespace quern::runner {

namespace {

// Sets name to value; when case is ignored, an existing entry of the name in
// any case is overwritten under its own spelling.
void mergeOne(JobEnvironment::StringMap& target, const std::string& name, const std::string& value, bool ignoreCase) {
    if (ignoreCase) {
        // The search is a linear scan, because the map orders by exact spelling. If two entries
        // differ only in case, the one first in map order is overwritten.
        auto existing = std::find_if(target.begin(), target.end(),
                                     [&name](const auto& entry) { return common::EqualFold(entry.first, name); });
        if (existing != target.end()) {
            existing->second = value;
            return;
        }
    }
    target[name] = value;
}

}  // namespace

JobEnvironment::StringMap& JobEnvironment::envLocked() {
    // Without a builder the map starts empty. After Replace(nullopt), the builder runs again here.
    if (!env_) env_ = build_ ? build_() : StringMap{};
    (*env_)["QUERN"] = "true";
    return *env_;
}

JobEnvironment::StringMap JobEnvironment::Get() {
    std::lock_guard lock(mu_);
    return envLocked();
}

std::string JobEnvironment::Lookup(const std::string& name) {
    std::lock_guard lock(mu_);
    const auto& env = envLocked();
    auto found = env.find(name);
    return found != env.end() ? found->second : std::string();
}

void JobEnvironment::Replace(std::optional<StringMap> env) {
    std::lock_guard lock(mu_);
    env_ = std::move(env);
}

void JobEnvironment::Update(const std::function<void(StringMap&)>& change) {
    std::lock_guard lock(mu_);
    change(envLocked());
}

void JobEnvironment::SetVariable(const std::string& name, const std::string& value, bool ignoreCase) {
    std::lock_guard lock(mu_);
    mergeOne(envLocked(), name, value, ignoreCase);
    // global_ is merged on its own, so it keeps whatever spelling it already had for the name,
    // which can differ from the spelling in the job map.
    mergeOne(global_, name, value, ignoreCase);
}

JobEnvironment::StringMap JobEnvironment::Global() const {
    std::lock_guard lock(mu_);
    return global_;
}

void JobEnvironment::AddPath(const std::string& path) {
    std::lock_guard lock(mu_);
    // Removing the path first keeps each directory once: adding /a, then /b, then /a leaves [/a,
    // /b].
    std::erase(extraPath_, path);
    extraPath_.insert(extraPath_.begin(), path);
}

std::vector<std::string> JobEnvironment::ExtraPath() const {
    std::lock_guard lock(mu_);
    return extraPath_;
}

}  // namespace quern::runner
