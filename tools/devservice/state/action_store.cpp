/*
 * Validates and packs action registrations, then keeps them in a map keyed by lower-cased name and
 * exact ref, under one mutex. Add does all checking and packing before it takes the lock, so a
 * slow git or directory pack does not hold up Find, FindCommit or Clear. Lookups return copies of
 * the stored action, tarball included.
 */
#include "devservice/state/action_store.h"

#include "common/strings.h"
#include "devservice/state/action_tarball.h"

namespace skerrow::devservice {

namespace {

bool validNamePart(std::string_view part) {
    return !part.empty() && part != "." && part != ".." &&
           part.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") ==
               std::string_view::npos;
}

}  // namespace

common::Result<StoredAction> ActionStore::Add(ActionRegistration registration) {
    // Splits at the first slash only, so "a/b/c" gives repo "b/c", which fails below because "/"
    // is not an allowed character; a name without a slash leaves both parts empty and fails too.
    auto slash = registration.Name.find('/');
    StoredAction action;
    if (slash != std::string::npos) {
        action.Owner = registration.Name.substr(0, slash);
        action.Repo = registration.Name.substr(slash + 1);
    }
    if (!validNamePart(action.Owner) || !validNamePart(action.Repo)) {
        return common::Fail(common::Errorf("the action name {:?} is not owner/repo", registration.Name));
    }
    if (registration.Ref.empty()) return common::Fail("the action has no ref");
    // True when both are empty or both are set; either way the registration is refused.
    if (registration.Dir.empty() == registration.Git.empty()) {
        return common::Fail("the action names exactly one of dir and git");
    }
    auto packed = registration.Dir.empty()
                      ? PackGitCommit(registration.Git, registration.Ref, action.Owner, action.Repo)
                      : PackDirectory(registration.Dir, action.Owner, action.Repo);
    if (!packed) return common::Fail(packed.error());
    action.Sha = std::move(packed->Sha);
    action.Tarball = std::move(packed->Tarball);
    action.Registration = std::move(registration);
    std::lock_guard lock(mu_);
    // The ref keeps its case, so refs "Main" and "main" are stored apart.
    actions_[{common::ToLower(action.Registration.Name), action.Registration.Ref}] = action;
    return action;
}

void ActionStore::Clear() {
    std::lock_guard lock(mu_);
    actions_.clear();
}

std::optional<StoredAction> ActionStore::Find(const std::string& name, const std::string& ref) const {
    std::lock_guard lock(mu_);
    auto found = actions_.find({common::ToLower(name), ref});
    if (found == actions_.end()) return std::nullopt;
    return found->second;
}

std::optional<StoredAction> ActionStore::FindCommit(const std::string& owner, const std::string& repo,
                                                    const std::string& sha) const {
    std::lock_guard lock(mu_);
    // A linear scan in which the sha must match exactly; when several refs point at one commit,
    // the first in key order is returned.
    for (const auto& [key, action] : actions_) {
        if (common::EqualFold(action.Owner, owner) && common::EqualFold(action.Repo, repo) && action.Sha == sha) {
            return action;
        }
    }
    return std::nullopt;
}

}  // namespace skerrow::devservice
