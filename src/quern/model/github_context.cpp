/*
 * Fills the github context's empty fields from the event payload and, failing that, from the git
 * repository at repoPath. SetRef and SetSha choose a payload source by EventName, then fall back
 * to the replaceable findGitRef and findGitRevision; SetRef also adds a default branch to the
 * payload. SetRefTypeAndName derives its fields from Ref, so it needs Ref set first.
 * nestedMapLookup is the shared walk through nested objects.
 */
#include "quern/model/github_context.h"

#include <boost/json.hpp>
#include <fmt/format.h>
#include <mutex>
#include <set>

#include "common/json_boost.h"
#include "quern/core/call_context.h"
#include "quern/model/git_discovery.h"

namespace quern::model {

namespace {

// The text at the keys of the payload; a value that is no text is empty.
std::string eventText(const boost::json::object& event, std::initializer_list<std::string_view> keys) {
    // Missing keys and non-string values both read as "", so callers cannot tell them apart.
    const auto* value = nestedMapLookup(event, keys);
    if (value == nullptr || !value->is_string()) return "";
    return std::string(value->get_string());
}

}  // namespace

const boost::json::value* nestedMapLookup(const boost::json::object& map,
                                          std::initializer_list<std::string_view> keys) {
    // After each key the walk enters the found value only when it is an object, and any further
    // key after a non-object gives nullptr. With {"a":{"b":1}}, keys a,b give 1 and a,b,c give
    // nullptr; an empty key list also gives nullptr.
    const boost::json::object* current = &map;
    const boost::json::value* found = nullptr;
    for (auto key : keys) {
        if (current == nullptr) return nullptr;
        found = current->if_contains(key);
        if (found == nullptr) return nullptr;
        current = found->if_object();
    }
    return found;
}

void GithubContext::SetBaseAndHeadRef() {
    // Other events leave both fields as they are.
    if (EventName != "pull_request" && EventName != "pull_request_target") return;
    if (BaseRef.empty()) BaseRef = eventText(Event.Object(), {"pull_request", "base", "ref"});
    if (HeadRef.empty()) HeadRef = eventText(Event.Object(), {"pull_request", "head", "ref"});
}

void GithubContext::SetRepositoryAndOwner(const common::Context& ctx, const std::string& githubInstance,
                                          const std::string& remoteName, const std::string& repoPath) {
    if (Repository.empty()) {
        auto repo = FindGithubRepo(ctx, repoPath, githubInstance, remoteName);
        if (!repo) {
            // A repository without the remote (a fresh local one) is usual
            // for a local run: said once, for whoever debugs, and the
            // repository stays unknown.
            static std::mutex mu;
            static std::set<std::string> told;
            std::lock_guard lock(mu);
            if (told.insert(repoPath + '\n' + remoteName).second) {
                core::Logger(ctx).Debugf(
                    "unable to get git repo (githubInstance: {}; remoteName: {}, repoPath: {}): {}", githubInstance,
                    remoteName, repoPath, repo.error().Message());
            }
            // Returns before the owner is set, so RepositoryOwner keeps whatever it held.
            return;
        }
        Repository = *repo;
    }
    // The text before the first "/", or all of it when there is none: "team/tool" gives "team".
    RepositoryOwner = Repository.substr(0, Repository.find('/'));
}

void GithubContext::SetRef(const common::Context& ctx, const std::string& defaultBranch, const std::string& repoPath) {
    auto logger = core::Logger(ctx);
    if (EventName == "pull_request_target") {
        // With BaseRef still empty this yields "refs/heads/", which is not empty, so git is not
        // consulted.
        Ref = "refs/heads/" + BaseRef;
    } else if (EventName == "pull_request" || EventName == "pull_request_review" ||
               EventName == "pull_request_review_comment") {
        const auto* number = nestedMapLookup(Event.Object(), {"number"});
        double value = 0;
        // A missing or non-numeric number formats as 0, and {:.0f} drops any fraction: 42 gives
        // "refs/pull/42/merge".
        if (number != nullptr && number->is_number()) value = number->to_number<double>();
        Ref = fmt::format("refs/pull/{:.0f}/merge", value);
    } else if (EventName == "deployment" || EventName == "deployment_status") {
        Ref = eventText(Event.Object(), {"deployment", "ref"});
    } else if (EventName == "release") {
        Ref = "refs/tags/" + eventText(Event.Object(), {"release", "tag_name"});
    } else if (EventName == "push" || EventName == "create" || EventName == "workflow_dispatch") {
        Ref = eventText(Event.Object(), {"ref"});
    } else if (auto branch = eventText(Event.Object(), {"repository", "default_branch"}); !branch.empty()) {
        Ref = "refs/heads/" + branch;
    }
    // The payload gets a default branch only on the path below, when the event supplied no ref.
    if (!Ref.empty()) return;

    if (auto ref = findGitRef(ctx, repoPath)) {
        logger.Debugf("using github ref: {}", *ref);
        Ref = *ref;
    } else {
        logger.Warnf("unable to get git ref: {}", ref.error().Message());
    }

    auto* repository = Event.Object().if_contains("repository");
    // The mutable Object() allocates a null payload; a missing repository entry is created as an
    // empty object.
    if (repository == nullptr) repository = &(Event.Object()["repository"] = boost::json::object());
    if (auto* object = repository->if_object()) {
        if (!object->contains("default_branch")) {
            (*object)["default_branch"] = defaultBranch.empty() ? "master" : defaultBranch;
        }
    } else {
        logger.Warnf("unable to set default branch to {}", defaultBranch);
    }
    // Last resort when git also failed; if repository is not an object this leaves "refs/heads/"
    // with no name.
    if (Ref.empty()) Ref = "refs/heads/" + eventText(Event.Object(), {"repository", "default_branch"});
}

void GithubContext::SetSha(const common::Context& ctx, const std::string& repoPath) {
    if (EventName == "push" || EventName == "create" || EventName == "workflow_dispatch") {
        const auto* deleted = nestedMapLookup(Event.Object(), {"deleted"});
        // Only an explicit false "deleted" uses "after"; a missing or non-boolean flag leaves Sha
        // to git.
        if (deleted != nullptr && deleted->is_bool() && !deleted->get_bool())
            Sha = eventText(Event.Object(), {"after"});
    } else if (EventName == "deployment" || EventName == "deployment_status") {
        Sha = eventText(Event.Object(), {"deployment", "sha"});
    } else if (EventName == "pull_request_target") {
        Sha = eventText(Event.Object(), {"pull_request", "base", "sha"});
    }
    if (!Sha.empty()) return;
    if (auto revision = findGitRevision(ctx, repoPath)) {
        // The second member of the pair, the full ID.
        Sha = revision->second;
    } else {
        core::Logger(ctx).Warnf("unable to get git revision: {}", revision.error().Message());
    }
}

void GithubContext::SetRefTypeAndName() {
    std::string refType;
    std::string refName;
    // The first matching prefix wins; a pull ref gives an empty type and a name such as
    // "42/merge", and any other Ref leaves both empty.
    for (auto [prefix, type] : {std::pair<std::string_view, std::string_view>{"refs/tags/", "tag"},
                                {"refs/heads/", "branch"},
                                {"refs/pull/", ""}}) {
        if (Ref.starts_with(prefix)) {
            refType = type;
            refName = Ref.substr(prefix.size());
            break;
        }
    }
    // Both are computed every time, but each fills its field only when that field is still empty.
    if (RefType.empty()) RefType = refType;
    if (RefName.empty()) RefName = refName;
}

}  // namespace quern::model
