// The `uses:` text of an action in another repository,
// "owner/repo[/path]@ref", and the file names derived from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quern/model/github_context.h"
#include "quern/model/step.h"

namespace quern::runner {

struct RemoteAction {
    std::string URL;  // the server's web address, "https://github.com" until the step sets its own
    std::string Org;
    std::string Repo;
    std::string Path;  // below the repository's root; may be empty
    std::string Ref;

    // URL/Org/Repo.
    std::string CloneURL() const;
    // actions/checkout (in exactly that case).
    bool IsCheckout() const;
};

// The parts of uses, or nothing when it does not read as
// "owner/repo[/path]@ref" with a ref that is not empty.
std::optional<RemoteAction> newRemoteAction(std::string_view uses);

// text with each of < > : " / \ | ? * replaced by "-".
std::string safeFilename(std::string_view text);

// path without prefix (when it begins with it), then without one leading "/".
std::string getOsSafeRelativePath(std::string_view path, std::string_view prefix);

// Whether the step checks out the job's own repository and ref with
// actions/checkout: its with.repository and with.ref, when given, are
// github's.
bool isLocalCheckout(const model::GithubContext& github, const model::Step& step);

}  // namespace quern::runner
