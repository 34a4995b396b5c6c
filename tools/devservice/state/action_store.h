// The actions the service resolves and serves: each registered under its
// name ("owner/repo", ignoring case) and ref, with its packed tarball and
// how its download behaves (a download token, a redirect through another
// host name, a refusal, a short SHA, a cut or corrupt body).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/json_fields.h"

namespace skerrow::devservice {

struct ActionRegistration {
    std::string Name;  // "owner/repo"
    std::string Ref;
    std::string Dir;        // a directory packed as it is,
    std::string Git;        // or a git repository packed at Ref
    std::string Token;      // the download token resolve answers hand out and the tarball asks for
    bool Redirect = false;  // the tarball URL names the other loopback host name, which redirects back
    int Status = 0;         // the tarball is refused with this status
    bool ShortSha = false;  // resolve answers name the commit by its first 12 digits
    bool Truncate = false;  // the tarball declares its whole length and sends half
    bool Corrupt = false;   // the tarball's bytes are not gzip

    static constexpr auto JSONFields() {
        using common::json::Field;
        using R = ActionRegistration;
        return std::make_tuple(Field{"name", &R::Name}, Field{"ref", &R::Ref}, Field{"dir", &R::Dir},
                               Field{"git", &R::Git}, Field{"token", &R::Token}, Field{"redirect", &R::Redirect},
                               Field{"status", &R::Status}, Field{"short_sha", &R::ShortSha},
                               Field{"truncate", &R::Truncate}, Field{"corrupt", &R::Corrupt});
    }
};

struct StoredAction {
    ActionRegistration Registration;
    std::string Owner;
    std::string Repo;
    std::string Sha;      // the full commit
    std::string Tarball;  // gzip-compressed tar, top folder "owner-repo-sha/"
};

// Safe to use from any thread.
class ActionStore {
public:
    // Packs and keeps the action, replacing one of the same name and ref;
    // gives it. Fails for a name that is not "owner/repo" of letters,
    // digits, ".", "-" and "_", without a ref, without exactly one of dir and
    // git, or when packing fails.
    common::Result<StoredAction> Add(ActionRegistration registration);
    void Clear();
    // The action of that name (ignoring case) and ref.
    std::optional<StoredAction> Find(const std::string& name, const std::string& ref) const;
    // The action of that owner, repository (ignoring case) and full commit.
    std::optional<StoredAction> FindCommit(const std::string& owner, const std::string& repo,
                                           const std::string& sha) const;

private:
    mutable std::mutex mu_;
    std::map<std::pair<std::string, std::string>, StoredAction> actions_;  // by (lower-case name, ref); guarded by mu_
};

}  // namespace skerrow::devservice
