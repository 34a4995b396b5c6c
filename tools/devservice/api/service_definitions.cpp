/*
 * Holds the fixed table of classic resources announced to runners and derives router patterns from
 * the same templates. ServiceDefinitions builds the table once, on first call, in a function-local
 * static and returns it by reference. TenantRoutePattern looks a resource up by identifier and
 * walks its RelativePath segment by segment. It fills in "{area}" and "{resource}", keeps the
 * requested placeholders as captures and drops the rest, all below "/tenant/{tenant}".
 */
#include "devservice/api/service_definitions.h"

#include <algorithm>

#include "common/log.h"
#include "protocol/action_download_records.h"
#include "protocol/service_calls.h"

namespace skerrow::devservice {

namespace {

// Every entry shares the area "distributedtask", the owner identifier, "Context" as the base
// setting and the version range 1.0 to 6.0; only the id, resource, template, resource version and
// description vary.
ServiceDefinition definition(std::string_view id, std::string_view resource, std::string_view path,
                             std::int64_t version, std::string_view description) {
    return ServiceDefinition{
        .ServiceType = "distributedtask",
        .Identifier = std::string(id),
        .DisplayName = std::string(resource),
        .RelativeToSetting = "Context",
        .RelativePath = std::string(path),
        .Description = std::string(description),
        .ServiceOwner = "4f6a1c52-9b0e-4d3e-8a47-2c5d8e1b7f30",
        .ResourceVersion = version,
        .MinVersion = "1.0",
        .MaxVersion = "6.0",
    };
}

}  // namespace

// The static is initialised once, even under concurrent first calls, and the returned reference
// stays valid for the rest of the program.
const std::vector<ServiceDefinition>& ServiceDefinitions() {
    static const std::vector<ServiceDefinition> definitions{
        definition(protocol::kPools.ID, "pools", "/_apis/{area}/{resource}/{poolId}", 1, "Agent pools"),
        definition(protocol::kAgents.ID, "agents", "/_apis/{area}/pools/{poolId}/{resource}/{agentId}", 2, "Agents"),
        definition(protocol::kSessions.ID, "sessions", "/_apis/{area}/pools/{poolId}/{resource}/{sessionId}", 1,
                   "Message sessions"),
        definition(protocol::kMessages.ID, "messages", "/_apis/{area}/pools/{poolId}/{resource}/{messageId}", 1,
                   "Message queue"),
        definition(protocol::kAcquireJob.ID, "acquirejob", "/_apis/{area}/{resource}/{messageId}", 1,
                   "Job acquisition"),
        definition(protocol::kRenewJob.ID, "jobrequests", "/_apis/{area}/pools/{poolId}/{resource}/{requestId}", 1,
                   "Job leases"),
        definition(protocol::kJobEvents.ID, "events",
                   "/_apis/{area}/{scopeIdentifier}/hubs/{hubName}/plans/{planId}/{resource}", 1, "Job events"),
        definition(protocol::kTimelines.ID, "records",
                   "/_apis/{area}/{scopeIdentifier}/hubs/{hubName}/plans/{planId}/timelines/{timelineId}/{resource}", 1,
                   "Timeline records"),
        definition(protocol::kLogs.ID, "logs",
                   "/_apis/{area}/{scopeIdentifier}/hubs/{hubName}/plans/{planId}/{resource}/{logId}", 1, "Job logs"),
        definition(protocol::kConsoleLines.ID, "feed",
                   "/_apis/{area}/{scopeIdentifier}/hubs/{hubName}/plans/{planId}/timelines/{timelineId}/records/"
                   "{recordId}/{resource}",
                   1, "Console lines"),
        definition(protocol::kActionDownloadInfo.ID, "actiondownloadinfo",
                   "/_apis/{area}/{scopeIdentifier}/hubs/{hubName}/plans/{planId}/{resource}", 1,
                   "Action download info"),
    };
    return definitions;
}

std::string TenantRoutePattern(std::string_view resourceID, std::initializer_list<std::string_view> routeValues) {
    const auto& definitions = ServiceDefinitions();
    const auto found = std::ranges::find(definitions, resourceID, &ServiceDefinition::Identifier);
    // An unknown resourceID is reported through Fatalf rather than returned as an error, so
    // callers pass only identifiers that are in the table.
    if (found == definitions.end()) common::log::Default().Fatalf("no service definition for {}", resourceID);
    std::string pattern = "/tenant/{tenant}";
    std::string_view rest = found->RelativePath;
    // Worked example: the kRenewJob template "/_apis/{area}/pools/{poolId}/{resource}/{requestId}"
    // with routeValues {"poolId", "requestId"} gives
    // "/tenant/{tenant}/_apis/distributedtask/pools/{poolId}/jobrequests/{requestId}". With only
    // {"requestId"}, the "{poolId}" segment is dropped and the literal "pools" stays.
    while (!rest.empty()) {
        while (rest.starts_with('/')) rest.remove_prefix(1);
        const auto end = rest.find('/');
        const std::string_view segment = rest.substr(0, end);
        // rest keeps the slash that ends the segment, and the inner loop strips it next time
        // round, so repeated slashes never yield a segment.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (segment.empty()) continue;
        if (!segment.starts_with('{')) {
            pattern += fmt::format("/{}", segment);
            continue;
        }
        // Each placeholder in the table is a whole segment like "{poolId}", so dropping its first
        // and last characters leaves the bare name that is compared with "area", "resource" and
        // routeValues.
        const auto name = segment.substr(1, segment.size() - 2);
        if (name == "area") pattern += fmt::format("/{}", found->ServiceType);
        else if (name == "resource") pattern += fmt::format("/{}", found->DisplayName);
        else if (std::ranges::find(routeValues, name) != routeValues.end()) pattern += fmt::format("/{}", segment);
    }
    return pattern;
}

}  // namespace skerrow::devservice
