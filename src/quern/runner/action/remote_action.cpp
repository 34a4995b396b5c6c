/*
 * Parses a step's uses text into owner, repository, optional path and ref, and derives file names
 * from it. isLocalCheckout combines that parse with the step's with: values to tell whether a
 * checkout step targets the job's own repository and ref.
 */
#include "quern/runner/action/remote_action.h"

#include <re2/re2.h>

namespace quern::runner {

std::string RemoteAction::CloneURL() const { return URL + "/" + Org + "/" + Repo; }

bool RemoteAction::IsCheckout() const { return Org == "actions" && Repo == "checkout"; }

std::optional<RemoteAction> newRemoteAction(std::string_view uses) {
    // Owner and repo hold no slash or @, and the path after the second slash may hold slashes.
    // Example: "actions/checkout/sub@v4" gives Org actions, Repo checkout, Path sub, Ref v4; the
    // nullptr arguments skip the two outer groups.
    static const RE2 pattern(R"(^([^/@]+)/([^/@]+)(/([^@]*))?(@(.*))?$)");
    RemoteAction action;
    action.URL = "https://github.com";
    if (!RE2::FullMatch(uses, pattern, &action.Org, &action.Repo, nullptr, &action.Path, nullptr, &action.Ref)) {
        return std::nullopt;
    }
    // A missing @ref, or an empty one as in "o/r@", is rejected.
    if (action.Ref.empty()) return std::nullopt;
    return action;
}

std::string safeFilename(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        switch (c) {
        case '<':
        case '>':
        case ':':
        case '"':
        case '/':
        case '\\':
        case '|':
        case '?':
        case '*': c = '-'; break;
        default: break;
        }
    }
    return out;
}

std::string getOsSafeRelativePath(std::string_view path, std::string_view prefix) {
    // Only a leading prefix is removed: path "a/b" with prefix "a" gives "/b", then "b".
    if (path.starts_with(prefix)) path.remove_prefix(prefix.size());
    if (path.starts_with('/')) path.remove_prefix(1);
    return std::string(path);
}

bool isLocalCheckout(const model::GithubContext& github, const model::Step& step) {
    if (step.Type() != model::StepType::RemoteAction) return false;
    auto action = newRemoteAction(step.Uses);
    if (!action || !action->IsCheckout()) return false;
    if (auto repository = step.With.find("repository");
        repository != step.With.end() && repository->second != github.Repository) {
        return false;
    }
    if (auto ref = step.With.find("ref"); ref != step.With.end() && ref->second != github.Ref) return false;
    return true;
}

}  // namespace quern::runner
