/*
 * Resolves one action reference through the launch service. It builds the resolve URL from
 * LaunchEndpoint, the plan ID and JobID, then POSTs the name and ref. From the answer it picks the
 * entry whose name matches. The base cache gets the resolved SHA, the tarball URL and the entry's
 * token, or an empty token when the entry has no authentication.
 */
#include "bridge/launch_action_cache.h"

#include "common/strings.h"
#include "protocol/action_download_records.h"
#include "protocol/wire.h"

namespace skerrow::bridge {

common::Result<ResolvedAction> LaunchActionCache::resolve(const common::Context& ctx, const ActionName& name,
                                                          const std::string&, const std::string& ref) {
    protocol::VssConnection launch;
    launch.TenantURL = LaunchEndpoint;
    // The placeholders are filled from the plan's ID and this cache's JobID, with no query values.
    // A URL that cannot be built is returned as the error.
    auto resolveURL = launch.BuildURL("actions/build/{planId}/jobs/{jobId}/runnerresolve/actions",
                                      {{"planId", plan_.PlanID}, {"jobId", JobID}}, {});
    if (!resolveURL) return common::Fail(resolveURL.error());
    protocol::LaunchActionReferenceList request;
    request.Actions.push_back({name.NameWithOwner(), ref, ""});
    protocol::LaunchActionDownloadInfoCollection answer;
    auto status = connection_->RequestWithContext2(ctx, "POST", *resolveURL, "", protocol::JSONBody(request),
                                                   protocol::DecodeInto(answer));
    if (!status) return common::Fail(status.error());

    const protocol::LaunchActionDownloadInfo* info = nullptr;
    // The first entry is taken, then replaced by the first one whose Name matches the request,
    // ignoring case. If none matches, the first entry stays. For example, with answer {a/x, b/y},
    // a request for b/y gets b/y, while a request for c/z gets a/x.
    for (const auto& entry : answer.Actions) {
        if (info == nullptr || common::EqualFold(entry.second.Name, name.NameWithOwner())) info = &entry.second;
        if (common::EqualFold(info->Name, name.NameWithOwner())) break;
    }
    // Reached only when the answer has no entries at all.
    if (info == nullptr) return common::Fail(common::Errorf("no action found for {}", *resolveURL));
    return ResolvedAction{info->ResolvedSha, info->TarURL, info->Authentication ? info->Authentication->Token : ""};
}

}  // namespace skerrow::bridge
