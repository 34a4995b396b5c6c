/*
 * Resolves one action reference through the classic service's action download info resource for
 * the job's plan. It picks the answer's entry by name the same way the launch cache does. The base
 * cache gets the resolved SHA, the tarball URL and the entry's token, which is empty when the
 * entry has no authentication.
 */
#include "bridge/vss_action_cache.h"

#include "common/strings.h"
#include "protocol/action_download_records.h"
#include "protocol/wire.h"

namespace skerrow::bridge {

common::Result<ResolvedAction> VssActionCache::resolve(const common::Context& ctx, const ActionName& name,
                                                       const std::string& url, const std::string& ref) {
    protocol::ActionReferenceList request;
    request.Actions.push_back({name.NameWithOwner(), ref, ""});
    protocol::ActionDownloadInfoCollection answer;
    // The route is filled from the plan reference: its scope identifier, its plan type as the hub
    // name, and its plan ID.
    auto status = connection_->RequestWithContext(ctx, protocol::kActionDownloadInfo, "POST",
                                                  {{"scopeIdentifier", plan_.ScopeIdentifier},
                                                   {"hubName", plan_.PlanType},
                                                   {"planId", plan_.PlanID}},
                                                  {}, protocol::JSONBody(request), protocol::DecodeInto(answer));
    if (!status) return common::Fail(status.error());

    const protocol::ActionDownloadInfo* info = nullptr;
    // The first entry is kept unless one whose NameWithOwner matches ignoring case is found, and
    // the loop stops at that match. So with no match the first entry is returned.
    for (const auto& entry : answer.Actions) {
        if (info == nullptr || common::EqualFold(entry.second.NameWithOwner, name.NameWithOwner()))
            info = &entry.second;
        if (common::EqualFold(info->NameWithOwner, name.NameWithOwner())) break;
    }
    // Reached only on an empty answer. The message names the url argument rather than the
    // request's address.
    if (info == nullptr) return common::Fail(common::Errorf("no action found for {}", url));
    return ResolvedAction{info->ResolvedSha, info->TarballURL, info->Authentication ? info->Authentication->Token : ""};
}

}  // namespace skerrow::bridge
