// Where the engine gets the files of remote actions: a store keyed by the
// action's repository ("owner/repo") that resolves a ref to a commit and
// hands out the commit's files as a tar stream.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "common/io.h"

namespace quern::runner {

// Whether ref is a full commit ID: 40 hexadecimal digits (either case).
inline bool IsFullCommitSha(std::string_view ref) {
    return ref.size() == 40 && ref.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

class ActionCache {
public:
    virtual ~ActionCache() = default;

    // Brings the ref (a branch, a tag or a commit id) of the repository at
    // url up to date under the key cacheDir ("owner/repo") and returns the
    // commit it names. A non-empty token authenticates the fetch.
    virtual common::Result<std::string> Fetch(const common::Context& ctx, const std::string& cacheDir,
                                              const std::string& url, const std::string& ref,
                                              const std::string& token) = 0;

    // A tar stream of the commit's files: with an empty prefix (or ".") all
    // of them named from the repository's root; with a directory prefix the
    // files below it named relative to it; with a file prefix that one file.
    virtual common::Result<std::unique_ptr<common::Reader>> GetTarArchive(const common::Context& ctx,
                                                                          const std::string& cacheDir,
                                                                          const std::string& commit,
                                                                          const std::string& includePrefix) = 0;
};

}  // namespace quern::runner
