// The wire records of the two calls that resolve action references to
// tarball URLs: the classic service's action download info and the launch
// service's runner resolve call.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json_fields.h"
#include "protocol/service_calls.h"

namespace skerrow::protocol {

using common::json::Field;
using common::json::kOmitEmpty;

// The classic service's action download info resource.
inline constexpr ServiceResource kActionDownloadInfo{"27d7f831-88c1-4719-8ca1-6a061dad90eb", "6.0-preview"};

// Classic call.

struct ActionReference {
    std::string NameWithOwner;  // "owner/repo"
    std::string Ref;
    std::string Path;  // sent, always empty
    // Classic keys match the member names exactly and none is marked kOmitEmpty, so all three keys
    // are written, Path included.
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"NameWithOwner", &ActionReference::NameWithOwner},
                               Field{"Ref", &ActionReference::Ref}, Field{"Path", &ActionReference::Path});
    }
};

// Request body of the classic call: a single Actions array of references.
struct ActionReferenceList {
    std::vector<ActionReference> Actions;
    static constexpr auto JSONFields() { return std::make_tuple(Field{"Actions", &ActionReferenceList::Actions}); }
};

struct ActionDownloadAuthentication {
    std::string ExpiresAt;
    std::string Token;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"ExpiresAt", &ActionDownloadAuthentication::ExpiresAt},
                               Field{"Token", &ActionDownloadAuthentication::Token});
    }
};

struct ActionDownloadInfo {
    // Optional and marked kOmitEmpty, so a record can carry no authentication at all, while every
    // other member is a plain string.
    std::optional<ActionDownloadAuthentication> Authentication;
    std::string NameWithOwner;
    std::string ResolvedNameWithOwner;
    std::string ResolvedSha;
    std::string TarballURL;
    std::string Ref;
    std::string ZipballURL;
    static constexpr auto JSONFields() {
        using I = ActionDownloadInfo;
        return std::make_tuple(Field{"Authentication", &I::Authentication, kOmitEmpty},
                               Field{"NameWithOwner", &I::NameWithOwner},
                               Field{"ResolvedNameWithOwner", &I::ResolvedNameWithOwner},
                               Field{"ResolvedSha", &I::ResolvedSha}, Field{"TarballURL", &I::TarballURL},
                               Field{"Ref", &I::Ref}, Field{"ZipballURL", &I::ZipballURL});
    }
};

struct ActionDownloadInfoCollection {
    // Reply of the classic call as a map of string keys to download info; std::map keeps the
    // entries ordered by key.
    std::map<std::string, ActionDownloadInfo> Actions;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"Actions", &ActionDownloadInfoCollection::Actions});
    }
};

// Launch call.

struct LaunchActionReference {
    std::string Action;   // "owner/repo"
    std::string Version;  // the ref
    std::string Path;
    // Launch keys are lower-case and each one is marked kOmitEmpty, unlike the classic reference,
    // so empty members such as Path are left out of the request.
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"action", &LaunchActionReference::Action, kOmitEmpty},
                               Field{"version", &LaunchActionReference::Version, kOmitEmpty},
                               Field{"path", &LaunchActionReference::Path, kOmitEmpty});
    }
};

struct LaunchActionReferenceList {
    // Request body of the launch call; only the list key is lower-case, and it is not marked
    // kOmitEmpty.
    std::vector<LaunchActionReference> Actions;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"actions", &LaunchActionReferenceList::Actions});
    }
};

struct LaunchActionAuthentication {
    std::string ExpiresAt;
    std::string Token;
    // The same two values as the classic authentication, under snake_case keys.
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"expires_at", &LaunchActionAuthentication::ExpiresAt},
                               Field{"token", &LaunchActionAuthentication::Token});
    }
};

// Launch counterpart of ActionDownloadInfo: Name, ResolvedName, TarURL, Version and ZipURL stand
// where the classic record has NameWithOwner, ResolvedNameWithOwner, TarballURL, Ref and
// ZipballURL.
struct LaunchActionDownloadInfo {
    std::optional<LaunchActionAuthentication> Authentication;
    std::string Name;
    std::string ResolvedName;
    std::string ResolvedSha;
    std::string TarURL;
    std::string Version;
    std::string ZipURL;
    static constexpr auto JSONFields() {
        using I = LaunchActionDownloadInfo;
        return std::make_tuple(Field{"authentication", &I::Authentication, kOmitEmpty}, Field{"name", &I::Name},
                               Field{"resolved_name", &I::ResolvedName}, Field{"resolved_sha", &I::ResolvedSha},
                               Field{"tar_url", &I::TarURL}, Field{"version", &I::Version},
                               Field{"zip_url", &I::ZipURL});
    }
};

struct LaunchActionDownloadInfoCollection {
    // Reply of the launch call, a map of string keys to launch download info under the lower-case
    // actions key.
    std::map<std::string, LaunchActionDownloadInfo> Actions;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"actions", &LaunchActionDownloadInfoCollection::Actions});
    }
};

}  // namespace skerrow::protocol
