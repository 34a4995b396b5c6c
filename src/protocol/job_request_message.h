// The job request: what the service sends the runner to run one job, with
// the records inside it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json_fields.h"
#include "protocol/pipeline_context_data.h"
#include "protocol/template_token.h"

namespace skerrow::protocol {

using common::json::Field;
using common::json::kOmitEmpty;

// The plan a job belongs to; its fields are the route values
// "scopeIdentifier", "planId" and "hubName" of the timeline, log and event
// calls.
struct TaskOrchestrationPlanReference {
    // The JSON keys of this struct are the member names exactly, in PascalCase.
    std::string ScopeIdentifier;
    std::string PlanID;
    std::string PlanType;
    // 0 only in a default-constructed value; whatever the JSON gives replaces it.
    std::int32_t Version = 0;

    bool operator==(const TaskOrchestrationPlanReference&) const = default;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"ScopeIdentifier", &TaskOrchestrationPlanReference::ScopeIdentifier},
                               Field{"PlanID", &TaskOrchestrationPlanReference::PlanID},
                               Field{"PlanType", &TaskOrchestrationPlanReference::PlanType},
                               Field{"Version", &TaskOrchestrationPlanReference::Version});
    }
};

struct TimeLineReference {
    std::string ID;
    int ChangeID = 0;
    // Kept as undecoded JSON, so the defaulted == compares Location as raw JSON, not as a parsed
    // value.
    common::json::Raw Location;  // any JSON value; empty for null

    bool operator==(const TimeLineReference&) const = default;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"ID", &TimeLineReference::ID}, Field{"ChangeID", &TimeLineReference::ChangeID},
                               Field{"Location", &TimeLineReference::Location});
    }
};

// Ordered by parameter name. GetConnection looks up "AccessToken" here with an exact,
// case-sensitive key.
struct JobAuthorization {
    std::map<std::string, std::string> Parameters;  // "AccessToken" among them
    std::string Scheme;

    bool operator==(const JobAuthorization&) const = default;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"Parameters", &JobAuthorization::Parameters},
                               Field{"Scheme", &JobAuthorization::Scheme});
    }
};

struct JobEndpoint {
    // GetConnection copies this map unchanged into JobConnection::Data.
    std::map<std::string, std::string> Data;  // "FeedStreamUrl" among them
    // GetConnection matches this name without regard to case and takes the first endpoint that
    // matches.
    std::string Name;
    // Becomes the TenantURL of the connection GetConnection builds.
    std::string URL;
    JobAuthorization Authorization;
    bool IsShared = false;
    bool IsReady = false;

    bool operator==(const JobEndpoint&) const = default;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"Data", &JobEndpoint::Data}, Field{"Name", &JobEndpoint::Name},
                               Field{"URL", &JobEndpoint::URL}, Field{"Authorization", &JobEndpoint::Authorization},
                               Field{"IsShared", &JobEndpoint::IsShared}, Field{"IsReady", &JobEndpoint::IsReady});
    }
};

struct JobResources {
    // The optional keeps an absent list apart from an empty one: GetConnection fails with "missing
    // resources.endpoints" for the first and with a not-found error for the second.
    std::optional<std::vector<JobEndpoint>> Endpoints;

    bool operator==(const JobResources&) const = default;
    static constexpr auto JSONFields() { return std::make_tuple(Field{"Endpoints", &JobResources::Endpoints}); }
};

struct WorkspaceOptions {
    // Optional and marked kOmitEmpty, the same way as both members of ActionsEnvironmentReference.
    std::optional<std::string> Clean;

    bool operator==(const WorkspaceOptions&) const = default;
    static constexpr auto JSONFields() { return std::make_tuple(Field{"Clean", &WorkspaceOptions::Clean, kOmitEmpty}); }
};

struct MaskHint {
    // Type and Value are plain strings with PascalCase keys, like most fields here.
    std::string Type;
    std::string Value;

    bool operator==(const MaskHint&) const = default;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"Type", &MaskHint::Type}, Field{"Value", &MaskHint::Value});
    }
};

struct ActionsEnvironmentReference {
    // Both optional and marked kOmitEmpty.
    std::optional<std::string> Name;
    std::optional<std::string> URL;

    bool operator==(const ActionsEnvironmentReference&) const = default;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"Name", &ActionsEnvironmentReference::Name, kOmitEmpty},
                               Field{"URL", &ActionsEnvironmentReference::URL, kOmitEmpty});
    }
};

struct VariableValue {
    std::string Value;
    // false in a default-constructed value.
    bool IsSecret = false;

    bool operator==(const VariableValue&) const = default;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"Value", &VariableValue::Value}, Field{"IsSecret", &VariableValue::IsSecret});
    }
};

struct ActionStepDefinitionReference {
    // All six members are plain strings, so the defaulted == compares them exactly, case included.
    std::string Type;
    std::string Image;
    std::string Name;
    std::string Ref;
    std::string RepositoryType;
    std::string Path;

    bool operator==(const ActionStepDefinitionReference&) const = default;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"Type", &ActionStepDefinitionReference::Type},
                               Field{"Image", &ActionStepDefinitionReference::Image},
                               Field{"Name", &ActionStepDefinitionReference::Name},
                               Field{"Ref", &ActionStepDefinitionReference::Ref},
                               Field{"RepositoryType", &ActionStepDefinitionReference::RepositoryType},
                               Field{"Path", &ActionStepDefinitionReference::Path});
    }
};

struct ActionStep {
    std::string ID;
    std::string Type;
    ActionStepDefinitionReference Reference;
    // The optional TemplateToken members hold tokens as the service sent them; std::nullopt keeps
    // an absent one apart from any token value.
    std::optional<TemplateToken> DisplayNameToken;
    std::string ContextName;
    std::optional<TemplateToken> Environment;
    std::optional<TemplateToken> Inputs;
    // Unlike the token members, Condition is a plain string.
    std::string Condition;
    std::optional<TemplateToken> ContinueOnError;
    std::optional<TemplateToken> TimeoutInMinutes;

    bool operator==(const ActionStep&) const = default;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"ID", &ActionStep::ID}, Field{"Type", &ActionStep::Type},
                               Field{"Reference", &ActionStep::Reference},
                               Field{"DisplayNameToken", &ActionStep::DisplayNameToken},
                               Field{"ContextName", &ActionStep::ContextName},
                               Field{"Environment", &ActionStep::Environment}, Field{"Inputs", &ActionStep::Inputs},
                               Field{"Condition", &ActionStep::Condition},
                               Field{"ContinueOnError", &ActionStep::ContinueOnError},
                               Field{"TimeoutInMinutes", &ActionStep::TimeoutInMinutes});
    }
};

// The defaulted == compares every member in turn, so it depends on the == of each member type,
// including the hand-written one of PipelineContextData.
struct AgentJobRequestMessage {
    std::string MessageType;
    std::optional<TaskOrchestrationPlanReference> Plan;
    TimeLineReference Timeline;
    std::string JobID;
    std::string JobDisplayName;
    std::string JobName;
    std::optional<TemplateToken> JobContainer;
    std::optional<TemplateToken> JobServiceContainers;
    std::optional<TemplateToken> JobOutputs;
    // A 64-bit id, unlike the 32-bit Version of the plan reference.
    std::int64_t RequestID = 0;
    std::string LockedUntil;
    std::optional<JobResources> Resources;
    // Keyed by string and ordered by key; each value is a tree that the PipelineContextData codec
    // decodes with its depth limit.
    std::map<std::string, PipelineContextData> ContextData;
    WorkspaceOptions Workspace;
    // Read and written under the JSON key "mask", not "MaskHints".
    std::vector<MaskHint> MaskHints;
    std::vector<TemplateToken> EnvironmentVariables;
    std::vector<TemplateToken> Defaults;
    std::optional<ActionsEnvironmentReference> ActionsEnvironment;
    std::map<std::string, VariableValue> Variables;
    std::vector<ActionStep> Steps;
    std::vector<std::string> FileTable;  // the workflow files tokens' FileID refer to
    // The only member with a camelCase key and, in this struct, the only one marked kOmitEmpty.
    std::string BillingOwnerID;

    bool operator==(const AgentJobRequestMessage&) const = default;
    static constexpr auto JSONFields() {
        using M = AgentJobRequestMessage;
        return std::make_tuple(Field{"MessageType", &M::MessageType}, Field{"Plan", &M::Plan},
                               Field{"Timeline", &M::Timeline}, Field{"JobID", &M::JobID},
                               Field{"JobDisplayName", &M::JobDisplayName}, Field{"JobName", &M::JobName},
                               Field{"JobContainer", &M::JobContainer},
                               Field{"JobServiceContainers", &M::JobServiceContainers},
                               Field{"JobOutputs", &M::JobOutputs}, Field{"RequestID", &M::RequestID},
                               Field{"LockedUntil", &M::LockedUntil}, Field{"Resources", &M::Resources},
                               Field{"ContextData", &M::ContextData}, Field{"Workspace", &M::Workspace},
                               Field{"mask", &M::MaskHints}, Field{"EnvironmentVariables", &M::EnvironmentVariables},
                               Field{"Defaults", &M::Defaults}, Field{"ActionsEnvironment", &M::ActionsEnvironment},
                               Field{"Variables", &M::Variables}, Field{"Steps", &M::Steps},
                               Field{"FileTable", &M::FileTable},
                               Field{"billingOwnerId", &M::BillingOwnerID, kOmitEmpty});
    }
};

}  // namespace skerrow::protocol
