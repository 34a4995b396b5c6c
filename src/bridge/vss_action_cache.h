// The action cache of classic jobs: the classic service's action download
// info call resolves each reference.
#pragma once

#include "bridge/action_download_cache.h"

namespace skerrow::bridge {

class VssActionCache : public ActionDownloadCache {
public:
    using ActionDownloadCache::ActionDownloadCache;

protected:
    // POSTs one reference (name, ref) to the plan's action download info
    // resource; "no action found for <url>" when the answer names none.
    common::Result<ResolvedAction> resolve(const common::Context& ctx, const ActionName& name, const std::string& url,
                                           const std::string& ref) override;
};

}  // namespace skerrow::bridge
