// The action cache of run-service jobs: the launch service the job names
// resolves each reference.
#pragma once

#include "bridge/action_download_cache.h"

namespace skerrow::bridge {

class LaunchActionCache : public ActionDownloadCache {
public:
    LaunchActionCache(std::shared_ptr<protocol::VssConnection> connection,
                      protocol::TaskOrchestrationPlanReference plan, std::string ghToken,
                      std::shared_ptr<common::http::Client> httpClient, std::string cacheDir,
                      std::string launchEndpoint, std::string jobID)
        : ActionDownloadCache(std::move(connection), std::move(plan), std::move(ghToken), std::move(httpClient),
                              std::move(cacheDir)),
          LaunchEndpoint(std::move(launchEndpoint)),
          JobID(std::move(jobID)) {}

    std::string LaunchEndpoint;  // the launch service's base URL
    std::string JobID;

protected:
    // POSTs one reference (name, ref) to
    // LaunchEndpoint/actions/build/{planId}/jobs/{jobId}/runnerresolve/actions
    // with the system connection's token and no API version; "no action
    // found for <resolve URL>" when the answer names none.
    common::Result<ResolvedAction> resolve(const common::Context& ctx, const ActionName& name, const std::string& url,
                                           const std::string& ref) override;
};

}  // namespace skerrow::bridge
