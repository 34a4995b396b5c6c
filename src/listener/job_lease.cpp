/*
 * Acquires and renews a runner's job lease over one of two paths. When the job names a run service
 * URL, POST calls go to its "acquirejob" and "renewjob" paths. Otherwise the calls go to the
 * classic pool endpoints. acquireJob tries up to five times with growing waits, and
 * renewJobUntilDone renews at once and then every minute until its context ends.
 */
#include "listener/job_lease.h"

#include <chrono>

#include "common/url.h"
#include "listener/run_service_records.h"
#include "protocol/job_connection.h"
#include "protocol/service_calls.h"
#include "protocol/wire.h"

namespace skerrow::listener {

namespace {

constexpr int kAcquireAttempts = 5;
constexpr auto kRenewInterval = std::chrono::seconds(60);

// The run service's URL with the path joined with name.
common::Result<std::string> runServiceCall(const std::string& runServiceURL, std::string_view name) {
    // A URL that does not parse fails the call.
    auto url = common::url::URL::Parse(runServiceURL);
    if (!url) return common::Fail(url.error());
    // The call name is joined onto the URL's existing path.
    url->JoinPath(name);
    return url->String();
}

}  // namespace

common::Result<std::string> acquireJob(const common::Context& ctx, const protocol::VssConnection& connection,
                                       const protocol::RunnerJobRequestRef& request) {
    common::Error last;
    for (int attempt = 1; attempt <= kAcquireAttempts; ++attempt) {
        // Each attempt works on a copy, so setting TenantURL never changes the caller's
        // connection.
        protocol::VssConnection copy = connection;
        std::string raw;
        common::Status status;
        if (!request.RunServiceURL.empty()) {
            copy.TenantURL = request.RunServiceURL;
            auto url = runServiceCall(request.RunServiceURL, "acquirejob");
            if (!url) return common::Fail(url.error());
            // The runner request id serves as both stream and message id.
            AcquireJobRequest body{.StreamID = request.RunnerRequestID,
                                   .JobMessageID = request.RunnerRequestID,
                                   .BillingOwnerID = request.BillingOwnerID};
            status = copy.RequestWithContext2(ctx, "POST", *url, "", protocol::JSONBody(body),
                                              protocol::ResponseTarget::Raw(raw));
        } else {
            status = copy.RequestWithContext(ctx, protocol::kAcquireJob, "GET",
                                             {{"messageId", request.RunnerRequestID}}, {}, protocol::RequestBody{},
                                             protocol::ResponseTarget::Raw(raw));
        }
        // The body is returned raw, without parsing.
        if (status) return raw;
        last = status.error();
        // An invalid assignment or a cancellation will not change on retry, so the loop stops.
        if (last.Contains("job assignment is invalid") || last.Is(common::ErrorKind::Cancelled)) break;
        // Waits 5, 10, 15, 20 and 25 s after attempts 1 to 5, 75 s in all; a context that ends
        // during a wait fails with its error.
        if (!ctx.WaitFor(std::chrono::seconds(5 * attempt))) return common::Fail(ctx.Err());
    }
    return common::Fail(last);
}

common::Status renewJob(const common::Context& ctx, const std::string& runServiceURL,
                        const protocol::AgentJobRequestMessage& jobRequest, protocol::VssConnection& connection,
                        const protocol::RunnerInstance& instance) {
    if (!runServiceURL.empty()) {
        // The run service is called with the job's own "SystemVssConnection", but with the
        // caller's HTTP client and trace setting.
        auto system = protocol::GetConnection(jobRequest, "SystemVssConnection");
        if (!system) return common::Fail(system.error());
        auto& runService = system->Connection;
        runService.Trace = connection.Trace;
        runService.Client = connection.Client;
        runService.TenantURL = runServiceURL;
        auto url = runServiceCall(runServiceURL, "renewjob");
        if (!url) return common::Fail(url.error());
        // A job without a plan sends an empty plan id.
        RenewJobRequest body{.PlanID = jobRequest.Plan ? jobRequest.Plan->PlanID : "", .JobID = jobRequest.JobID};
        RenewJobResponse answer;
        return runService.RequestWithContext2(ctx, "POST", *url, "", protocol::JSONBody(body),
                                              protocol::DecodeInto(answer));
    }
    return connection.RequestWithContext(ctx, protocol::kRenewJob, "PATCH",
                                         {{"poolId", std::to_string(instance.PoolID)},
                                          {"requestId", std::to_string(jobRequest.RequestID)}},
                                         {{"lockToken", {"00000000-0000-0000-0000-000000000000"}}},
                                         protocol::JSONBody(RenewAgent{jobRequest.RequestID}),
                                         protocol::ResponseTarget{});
}

void renewJobUntilDone(const common::Context& ctx, const std::string& runServiceURL,
                       const protocol::AgentJobRequestMessage& jobRequest, protocol::VssConnection connection,
                       const protocol::RunnerInstance& instance, PrefixConsole& console) {
    // The first renewal happens at once, and the next ones come every 60 s while the context
    // lasts.
    do {
        auto status = renewJob(ctx, runServiceURL, jobRequest, connection, instance);
        if (!status) {
            // Cancellation ends renewal quietly; other failures are printed and the next renewal
            // still comes.
            if (status.error().Is(common::ErrorKind::Cancelled) || ctx.Done()) return;
            console.Printf("Failed to renew job: {}\n", status.error());
        }
    } while (ctx.WaitFor(kRenewInterval));
}

}  // namespace skerrow::listener
