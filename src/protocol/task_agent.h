// The agent record: the runner's registration as the service keeps it. It is
// stored in the settings and is the body of the agent and session calls.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json_fields.h"

namespace skerrow::protocol {

using common::json::Field;
using common::json::kOmitEmpty;

struct TaskAgentPublicKey {
    std::string Exponent;  // base64 of the big-endian exponent, no leading zero bytes
    std::string Modulus;   // base64 of the big-endian modulus

    bool operator==(const TaskAgentPublicKey&) const = default;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"Exponent", &TaskAgentPublicKey::Exponent},
                               Field{"Modulus", &TaskAgentPublicKey::Modulus});
    }
};

struct TaskAgentAuthorization {
    std::string AuthorizationURL;  // the OAuth token endpoint
    std::string ClientID;
    TaskAgentPublicKey PublicKey;

    bool operator==(const TaskAgentAuthorization&) const = default;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"AuthorizationURL", &TaskAgentAuthorization::AuthorizationURL, kOmitEmpty},
                               Field{"ClientID", &TaskAgentAuthorization::ClientID, kOmitEmpty},
                               Field{"PublicKey", &TaskAgentAuthorization::PublicKey});
    }
};

struct AgentLabel {
    int ID = 0;
    std::string Name;
    std::string Type;  // "system" or "user"

    bool operator==(const AgentLabel&) const = default;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"ID", &AgentLabel::ID}, Field{"Name", &AgentLabel::Name},
                               Field{"Type", &AgentLabel::Type});
    }
};

// A typed property value, written as {"$type": ..., "$value": ...}. Read also
// from a bare boolean or string; a malformed object leaves it empty.
struct PropertyValue {
    std::string Type;
    common::json::Raw Value;

    bool operator==(const PropertyValue&) const = default;
};

struct PropertiesCollection {
    std::map<std::string, PropertyValue> Values;

    bool operator==(const PropertiesCollection&) const = default;

    // The first property whose name and type name equal the given ones,
    // ignoring case.
    std::optional<common::json::Raw> Lookup(std::string_view name, std::string_view type) const;
    // Found only when the value is a boolean.
    std::optional<bool> LookupBool(std::string_view name) const;
    // Found only when the value is a string.
    std::optional<std::string> LookupString(std::string_view name) const;
};

struct TaskAgent {
    TaskAgentAuthorization Authorization;
    std::vector<AgentLabel> Labels;
    int MaxParallelism = 0;
    std::int64_t ID = 0;
    std::string Name;
    std::string Version;
    std::string OSDescription;
    std::optional<bool> Enabled;
    std::string ProvisioningState;
    std::string AccessPoint;
    std::string CreatedOn;
    bool Ephemeral = false;
    bool DisableUpdate = false;
    PropertiesCollection Properties;

    bool operator==(const TaskAgent&) const = default;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"Authorization", &TaskAgent::Authorization}, Field{"Labels", &TaskAgent::Labels},
                               Field{"MaxParallelism", &TaskAgent::MaxParallelism}, Field{"ID", &TaskAgent::ID},
                               Field{"Name", &TaskAgent::Name}, Field{"Version", &TaskAgent::Version},
                               Field{"OSDescription", &TaskAgent::OSDescription},
                               Field{"Enabled", &TaskAgent::Enabled, kOmitEmpty},
                               Field{"ProvisioningState", &TaskAgent::ProvisioningState},
                               Field{"AccessPoint", &TaskAgent::AccessPoint, kOmitEmpty},
                               Field{"CreatedOn", &TaskAgent::CreatedOn},
                               Field{"Ephemeral", &TaskAgent::Ephemeral, kOmitEmpty},
                               Field{"DisableUpdate", &TaskAgent::DisableUpdate, kOmitEmpty},
                               Field{"Properties", &TaskAgent::Properties});
    }
};

}  // namespace skerrow::protocol

namespace common::json {

template <>
struct Codec<skerrow::protocol::PropertyValue> {
    static void Encode(const skerrow::protocol::PropertyValue& v, Writer& out);
    static Status Decode(const Node& in, skerrow::protocol::PropertyValue& out);
};

template <>
struct Codec<skerrow::protocol::PropertiesCollection> {
    static void Encode(const skerrow::protocol::PropertiesCollection& v, Writer& out);
    static Status Decode(const Node& in, skerrow::protocol::PropertiesCollection& out);
};

}  // namespace common::json
