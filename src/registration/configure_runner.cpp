/*
 * Registers one new runner with the service and appends it to the settings passed in by value. The
 * auth result picks the route: classic pool and agent calls use the tenant URL and token, while
 * runner-admin REST calls use a bearer token and URLs built from options.URL. Each helper takes a
 * URL builder pointer, and null selects the classic route. Configure checks ephemeral conflicts,
 * lists groups and picks one, generates a 2048-bit RSA key, builds the agent with labels and
 * registers it. If that fails and Replace is set, replaceAgent finds the runner by name and
 * overwrites it.
 */
#include <algorithm>

#include "common/base64.h"
#include "common/platform.h"
#include "common/strings.h"
#include "common/time_format.h"
#include "common/uuid.h"
#include "protocol/service_calls.h"
#include "protocol/wire.h"
#include "registration/registration.h"
#include "registration/registration_records.h"

namespace skerrow::registration {

namespace {

using common::Errorf;
using common::Fail;
using protocol::DecodeInto;
using protocol::JSONBody;

// Registers (or replaces) the agent through the runner-admin REST API and
// takes the service's id, name and credentials into it.
common::Status registerOrReplaceRunnerV2(protocol::TaskAgent& agent, const ConfigureRunner& options,
                                         std::int64_t poolID, protocol::VssConnection& connection,
                                         const GithubApiUrlBuilder& builder, bool replace) {
    // The public key goes as RSAKeyValue XML, not as separate fields. RunnerID and Replace are set
    // only when replacing, and both are omit-empty, so a first registration sends neither key.
    RunnerRegistration body;
    body.URL = options.URL;
    body.GroupID = poolID;
    body.Name = agent.Name;
    body.Version = agent.Version;
    body.UpdatesDisabled = agent.DisableUpdate;
    body.Ephemeral = agent.Ephemeral;
    body.Labels = agent.Labels;
    body.PublicKey = RSAKeyValueXML(agent.Authorization.PublicKey);
    if (replace) {
        body.RunnerID = agent.ID;
        body.Replace = true;
    }
    Runner answer;
    auto status = connection.RequestWithContext2(common::Context::Background(), "POST",
                                                 builder.AbsoluteApiUrl("actions/runners/register"), "", JSONBody(body),
                                                 DecodeInto(answer));
    // A failed request leaves the agent untouched, so Configure can still pass it to replaceAgent
    // under its original name.
    if (!status) return status;
    // Only the id, the name, the authorization URL and the client id are taken from the answer
    // into the agent.
    agent.ID = answer.Id;
    agent.Name = answer.Name;
    agent.Authorization.AuthorizationURL = answer.Authorization.AuthorizationURL;
    agent.Authorization.ClientID = answer.Authorization.ClientID;
    return {};
}

// The classic route returns the pools as listed. The runner-admin route maps each group onto a
// TaskAgentPool, putting the group's default flag into IsInternal, so choosePool handles both
// routes alike.
common::Result<std::vector<TaskAgentPool>> listRunnerGroups(protocol::VssConnection& connection,
                                                            const GithubApiUrlBuilder* builder) {
    if (builder == nullptr) {
        TaskAgentPoolList pools;
        auto status = connection.Request(protocol::kPools, "GET", {}, {}, {}, DecodeInto(pools));
        if (!status) return Fail(status.error());
        return pools.Value;
    }
    auto url = builder->ScopedApiUrl("actions/runner-groups");
    if (!url) return Fail(url.error());
    RunnerGroupList groups;
    auto status = connection.RequestWithContext2(common::Context::Background(), "GET", *url, "", {},
                                                 DecodeInto(groups));
    if (!status) return Fail(status.error());
    std::vector<TaskAgentPool> pools;
    for (const auto& group : groups.RunnerGroups) {
        TaskAgentPool pool;
        pool.ID = group.Id;
        pool.Name = group.Name;
        pool.IsHosted = group.IsHosted;
        pool.IsInternal = group.IsDefault;
        pools.push_back(pool);
    }
    return pools;
}

// Hosted pools are never offered or matched. Without a RunnerGroup option the first self-hosted
// name is taken, and the user is asked only when attended and more than one self-hosted pool
// exists.
common::Result<std::int64_t> choosePool(ConfigureRunner& options, const std::vector<TaskAgentPool>& pools,
                                        Survey& survey) {
    std::vector<std::string> names;
    for (const auto& pool : pools) {
        if (!pool.IsHosted) names.push_back(pool.Name);
    }
    if (names.empty()) return Fail("failed to configure runner, no self-hosted runner group available");
    std::string group = options.RunnerGroup;
    if (group.empty()) {
        group = names.front();
        if (names.size() > 1 && !options.Unattended)
            group = survey.GetSelectInput("Choose a runner group:", names, names.front());
    }
    std::optional<std::int64_t> id;
    for (const auto& pool : pools) {
        // The match ignores case and the loop runs to the end, so a later pool overrides an
        // earlier one. For example, pools "Default" with id 1 and "default" with id 7, and group
        // "DEFAULT", give 7.
        if (!pool.IsHosted && common::EqualFold(pool.Name, group)) id = pool.ID;
    }
    if (!id) return Fail(Errorf("runner Pool {} not found", group));
    return *id;
}

// Labels come out in a fixed order: defaults, then system, then user, each with id 0. For example,
// SystemLabels {"gpu"} and user labels {"big"} give self-hosted, the OS, the architecture and gpu
// as system labels, then big as a user label.
std::vector<protocol::AgentLabel> labelsFor(const ConfigureRunner& options, std::vector<std::string> userLabels) {
    std::vector<protocol::AgentLabel> labels;
    if (!options.NoDefaultLabels) {
        for (std::string_view name :
             {std::string_view("self-hosted"), common::platform::kOS, common::platform::kArch}) {
            labels.push_back({0, std::string(name), "system"});
        }
    }
    for (const auto& name : options.SystemLabels) labels.push_back({0, name, "system"});
    for (const auto& name : userLabels) labels.push_back({0, name, "user"});
    return labels;
}

// Finds the runner registered under the agent's name and replaces it.
common::Status replaceAgent(protocol::TaskAgent& agent, ConfigureRunner& options, std::int64_t poolID,
                            protocol::VssConnection& connection, const GithubApiUrlBuilder* builder) {
    // Only the first runner whose name equals the agent's exactly is taken; this compare is
    // case-sensitive, unlike the group match in choosePool.
    std::optional<std::int64_t> id;
    if (builder == nullptr) {
        TaskAgentList agents;
        auto status = connection.Request(protocol::kAgents, "GET", {{"poolId", std::to_string(poolID)}}, {}, {},
                                         DecodeInto(agents));
        if (!status) return status;
        for (const auto& existing : agents.Value) {
            if (!id && existing.Name == agent.Name) id = existing.ID;
        }
    } else {
        auto url = builder->ScopedApiUrl("actions/runners");
        if (!url) return Fail(url.error());
        ListRunnersResponse runners;
        auto status = connection.RequestWithContext2(common::Context::Background(), "GET", *url, "", {},
                                                     DecodeInto(runners));
        if (!status) return status;
        for (const auto& runner : runners.Runners) {
            if (!id && runner.Name == agent.Name) id = runner.Id;
        }
    }
    if (!id) return Fail("failed to find agent");
    agent.ID = *id;
    // The runner-admin route re-registers with the replace flag and takes fresh credentials from
    // the answer. The classic route PUTs the agent under its pool and agent id and decodes the
    // reply back into the same agent.
    if (builder != nullptr) return registerOrReplaceRunnerV2(agent, options, poolID, connection, *builder, true);
    return connection.Request(protocol::kAgents, "PUT",
                              {{"poolId", std::to_string(poolID)}, {"agentId", std::to_string(agent.ID)}}, {},
                              JSONBody(agent), DecodeInto(agent));
}

}  // namespace

std::string RSAKeyValueXML(const protocol::TaskAgentPublicKey& key) {
    // Both values are base64 text: nothing in them needs escaping.
    return "<RSAKeyValue><Modulus>" + key.Modulus + "</Modulus><Exponent>" + key.Exponent + "</Exponent></RSAKeyValue>";
}

common::Result<protocol::RunnerSettings> Configure(ConfigureRunner& options, protocol::RunnerSettings settings,
                                                   Survey& survey,
                                                   const std::optional<protocol::GitHubAuthResult>& authResult) {
    protocol::RunnerInstance instance;
    instance.RunnerGuard = options.RunnerGuard;
    instance.WorkFolder = options.WorkFolder;
    // A configured ephemeral instance blocks any new one, and a new ephemeral one is refused once
    // any instance exists. So Configure never adds an ephemeral runner alongside another.
    bool anyEphemeral = std::any_of(settings.Instances.begin(), settings.Instances.end(),
                                    [](const auto& existing) { return existing.Agent.Ephemeral; });
    if ((options.Ephemeral && !settings.Instances.empty()) || anyEphemeral) {
        return Fail("ephemeral is not supported for multi runners, runner already configured");
    }
    // Unattended runs fail here instead of prompting; an empty answer to the prompt also fails.
    if (options.URL.empty()) {
        if (options.Unattended) return Fail("no url provided");
        options.URL = survey.GetInput("Please enter your repository, organization or enterprise url:", "");
        if (options.URL.empty()) return Fail("no url provided");
    }
    instance.RegistrationURL = options.URL;

    protocol::GitHubAuthResult auth;
    // A supplied auth result skips GitHubAuth entirely, including its token prompts and its
    // authentication call.
    if (authResult) {
        auth = *authResult;
    } else {
        auto result = GitHubAuth(options, "register", "registration-token", survey);
        if (!result) return Fail(result.error());
        auth = *result;
    }
    instance.Auth = auth;

    protocol::VssConnection connection;
    connection.Client = options.GetHTTPClient();
    connection.Trace = options.Trace;
    std::optional<GithubApiUrlBuilder> builder;
    // Only the runner-admin route builds a URL builder, so a URL the builder rejects fails here
    // only on that route.
    if (!auth.UseV2FLow) {
        connection.TenantURL = auth.TenantURL;
        connection.Token = auth.Token;
    } else {
        connection.AuthHeader = "Bearer " + auth.Token;
        auto built = GithubApiUrlBuilder::New(options.URL, options.Hosts);
        if (!built) return Fail(Errorf("invalid Url: {}", options.URL));
        builder = std::move(*built);
    }
    const GithubApiUrlBuilder* v2 = builder ? &*builder : nullptr;

    auto pools = listRunnerGroups(connection, v2);
    if (!pools) return Fail(common::Error::Wrap("failed to configure runner", pools.error()));
    auto poolID = choosePool(options, *pools, survey);
    if (!poolID) return Fail(poolID.error());

    // The key is kept twice: as base64 of its PKCS#1 DER in Key, and as the key object in PKey.
    // Only the base64 of its public exponent and modulus bytes goes to the service.
    auto key = common::RsaPrivateKey::Generate(2048);
    if (!key) return Fail(key.error());
    auto der = key->MarshalPKCS1DER();
    if (!der) return Fail(der.error());
    instance.Key = common::Base64Encode(*der);
    instance.PKey = *key;

    protocol::TaskAgent agent;
    agent.Authorization.PublicKey.Exponent = common::Base64Encode(key->PublicExponentBytes());
    agent.Authorization.PublicKey.Modulus = common::Base64Encode(key->ModulusBytes());
    agent.Version = "3.0.0";
    agent.OSDescription = std::string(common::platform::kOSDescription);
    agent.Name = options.Name;
    if (agent.Name.empty()) {
        // An unnamed runner defaults to the prefix followed by a fresh UUID; an attended run
        // offers this as the prompt's default.
        agent.Name = std::string(kDefaultNamePrefix) + common::NewUUID();
        if (!options.Unattended) agent.Name = survey.GetInput("Please enter a name of your new runner:", agent.Name);
    }
    auto userLabels = options.Labels;
    // Labels are asked for only when attended and none came from the options; a non-empty answer
    // is split on commas.
    if (!options.Unattended && userLabels.empty()) {
        auto answer =
            survey.GetInput("Please enter custom labels of your new runner (case insensitive, separated by ','):", "");
        if (!answer.empty()) userLabels = common::SplitString(answer, ",");
    }
    agent.Labels = labelsFor(options, userLabels);
    agent.MaxParallelism = 1;
    agent.ProvisioningState = "Provisioned";
    agent.CreatedOn = common::FormatTimeSeven(std::chrono::system_clock::now());
    agent.Ephemeral = options.Ephemeral;
    agent.DisableUpdate = options.DisableUpdate;

    common::Status registered;
    if (v2 == nullptr) {
        registered = connection.Request(protocol::kAgents, "POST", {{"poolId", std::to_string(*poolID)}}, {},
                                        JSONBody(agent), DecodeInto(agent));
    } else {
        registered = registerOrReplaceRunnerV2(agent, options, *poolID, connection, *v2, false);
    }
    // A failed first registration is final unless Replace is set. Then replaceAgent uses the agent
    // as built here (name, labels, new key) to find and overwrite the existing runner. The two
    // error prefixes tell creation failures from update failures.
    if (!registered) {
        if (!options.Replace) return Fail(Errorf("failed to create taskAgent: {}", registered.error()));
        auto replaced = replaceAgent(agent, options, *poolID, connection, v2);
        if (!replaced) return Fail(Errorf("failed to update taskAgent: {}", replaced.error()));
    }
    // The instance is appended only after registration or replacement succeeds; on any earlier
    // failure the caller gets an error and no settings.
    instance.Agent = std::move(agent);
    instance.PoolID = *poolID;
    settings.Instances.push_back(std::move(instance));
    return settings;
}

}  // namespace skerrow::registration
