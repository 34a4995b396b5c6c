/*
 * Removes registered runner instances both at their service and from the local settings. Remove
 * picks candidates by URL and name. When several match and the run is attended, the operator
 * narrows them through Survey. When the picks span more than one registration URL, Remove needs a
 * personal access token. Each pick goes through removeAtService, which reuses the given
 * authentication result or gets a fresh one from GitHubAuth, then sends a DELETE either to the
 * scoped runners API or to the pool's agents route. The caller gets back the settings without the
 * removed instances, or no settings when a failure came before any removal.
 */
#include <set>

#include <fmt/core.h>

#include "protocol/service_calls.h"
#include "registration/registration.h"

namespace skerrow::registration {

namespace {

using common::Fail;

// Deletes one runner at the service.
common::Status removeAtService(const protocol::RunnerInstance& instance, RemoveRunner options, bool severalURLs,
                               std::optional<protocol::GitHubAuthResult> authResult, Survey& survey) {
    // An instance that recorded its own registration URL overrides the URL in the options. options
    // is a by-value copy, so the caller's URL is not changed and the next instance starts from it
    // again.
    if (!instance.RegistrationURL.empty()) options.URL = instance.RegistrationURL;
    // Both Token and authResult are copies here, so clearing them forces GitHubAuth to run with
    // the PAT for this instance's URL without affecting the other instances.
    if (severalURLs) {
        // A remove token belongs to one URL: fetch one per URL with the PAT.
        options.Token.clear();
        authResult.reset();
    }
    // With no result, GitHubAuth is asked for a remove token; if that fails, this removal ends
    // before any request is sent.
    if (!authResult) {
        auto result = GitHubAuth(options, "remove", "remove-token", survey);
        if (!result) return Fail(result.error());
        authResult = *result;
    }
    common::Status status;
    // In the V2 flow the runner is deleted through a scoped API path built from options.URL and
    // the agent ID, and the header carries options.Token.
    if (authResult->UseV2FLow) {
        auto builder = GithubApiUrlBuilder::New(options.URL, options.Hosts);
        if (!builder) return Fail(common::Errorf("invalid Url: {}", options.URL));
        auto url = builder->ScopedApiUrl("actions/runners/" + std::to_string(instance.Agent.ID));
        // A URL that cannot be scoped becomes the status, so it still gets the common wrapping at
        // the end, unlike a builder failure, which returns at once.
        if (!url) {
            status = Fail(url.error());
        } else {
            protocol::VssConnection connection;
            connection.Client = options.GetHTTPClient();
            connection.Trace = options.Trace;
            connection.AuthHeader = "RemoteAuth " + options.Token;
            status = connection.RequestWithContext2(common::Context::Background(), "DELETE", *url, "", {}, {});
        }
    } else {
        // Otherwise the pool's agents resource is deleted on the tenant URL from authentication,
        // using its token; poolId and agentId fill the route.
        protocol::VssConnection connection;
        connection.Client = options.GetHTTPClient();
        connection.TenantURL = authResult->TenantURL;
        connection.Token = authResult->Token;
        connection.PoolID = instance.PoolID;
        connection.Trace = options.Trace;
        status = connection.Request(protocol::kAgents, "DELETE",
                                    {{"poolId", std::to_string(instance.PoolID)},
                                     {"agentId", std::to_string(instance.Agent.ID)}},
                                    {}, {}, {});
    }
    // Failures from both flows get the same prefix, so callers see one message shape whichever
    // flow ran.
    if (!status) return Fail(common::Error::Wrap("failed to remove Runner from server", status.error()));
    return {};
}

}  // namespace

// Returns the settings to store together with a status. Settings are nullopt when nothing should
// be written: no selection, a missing PAT, or a failure before the first removal. options may gain
// a Pat from the prompt.
RemoveOutcome Remove(RemoveRunner& options, protocol::RunnerSettings settings, Survey& survey,
                     const std::optional<protocol::GitHubAuthResult>& authResult) {
    // Candidates: every instance unless both a URL and a name are given that
    // each differ from it.
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < settings.Instances.size(); ++i) {
        const auto& instance = settings.Instances[i];
        // Example: with URL u1 and name a given, an instance at u2 named b is skipped, while one
        // at u2 named a, or at u1 named b, stays a candidate. An empty option never excludes
        // anything.
        bool otherURL = !options.URL.empty() && options.URL != instance.RegistrationURL;
        bool otherName = !options.Name.empty() && options.Name != instance.Agent.Name;
        if (!(otherURL && otherName)) candidates.push_back(i);
    }
    // No candidate: the settings come back unchanged with a success status, and nothing is asked
    // or sent.
    if (candidates.empty()) return {std::move(settings), {}};

    std::vector<std::size_t> selected = candidates;
    // A single candidate, or an unattended run, takes every candidate without asking.
    if (candidates.size() > 1 && !options.Unattended) {
        std::vector<std::string> labels;
        for (auto i : candidates) {
            labels.push_back(fmt::format("{} ( {} )", settings.Instances[i].Agent.Name,
                                         settings.Instances[i].RegistrationURL));
        }
        auto chosen =
            survey.GetMultiSelectInput("Please select the instances to remove, use --unattended to remove all", labels);
        selected.clear();
        // Answers map back by label text, so candidates that share a name and URL are picked or
        // skipped together.
        for (std::size_t k = 0; k < labels.size(); ++k) {
            if (std::find(chosen.begin(), chosen.end(), labels[k]) != chosen.end()) selected.push_back(candidates[k]);
        }
        if (selected.empty()) return {std::nullopt, Fail("nothing selected, no runner matches")};
    }

    std::set<std::string> urls;
    for (auto i : selected) urls.insert(settings.Instances[i].RegistrationURL);
    // Example: picks at u1 and u1 give one URL and reuse the given token; picks at u1 and u2 give
    // two and need a PAT.
    bool severalURLs = urls.size() > 1;
    if (severalURLs && options.Pat.empty()) {
        if (!options.Unattended) options.Pat = survey.GetInput("Please enter your Personal Access token", "");
        // Unattended runs are never prompted, so a missing PAT fails here, before any instance is
        // removed.
        if (options.Pat.empty()) {
            return {std::nullopt, Fail("you have to provide a Personal access token with access to the repositories "
                                       "to remove or use the --url parameter")};
        }
    }

    // Remove in turn; the removed ones leave the settings (the last instance
    // takes the place of a removed one).
    std::vector<protocol::RunnerInstance> chosenInstances;
    // The instances are copied first because the swap-with-last removal below would shift the
    // indices held in selected.
    for (auto i : selected) chosenInstances.push_back(settings.Instances[i]);
    bool removedAny = false;
    for (const auto& instance : chosenInstances) {
        auto status = removeAtService(instance, options, severalURLs, authResult, survey);
        // With Force, an instance whose service removal failed is still dropped locally.
        if (!status && !options.Force) {
            // After a partial removal the settings are returned so the caller can store the
            // instances already gone; before any removal there is nothing new to store.
            if (removedAny) return {std::move(settings), status};
            return {std::nullopt, status};
        }
        auto& instances = settings.Instances;
        // An entry is matched by ID, URL and name together, and only the first match goes.
        // Swapping in the last entry and popping it reorders the instances that remain.
        for (std::size_t k = 0; k < instances.size(); ++k) {
            if (instances[k].Agent.ID == instance.Agent.ID &&
                instances[k].RegistrationURL == instance.RegistrationURL &&
                instances[k].Agent.Name == instance.Agent.Name) {
                instances[k] = std::move(instances.back());
                instances.pop_back();
                break;
            }
        }
        removedAny = true;
    }
    return {std::move(settings), {}};
}

}  // namespace skerrow::registration
