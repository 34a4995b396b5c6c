// The configuration files of the service vendor's own runner (".runner",
// ".credentials", ".credentials_rsaparams"), so that a runner configured by
// either program can be run by the other, and the JIT configuration text
// that carries those three files.
#pragma once

#include <map>
#include <string>

#include "common/crypto_rsa.h"
#include "common/error.h"
#include "common/json_fields.h"
#include "protocol/runner_settings.h"

namespace skerrow::registration {

using common::json::Field;
using common::json::kOmitEmpty;

inline constexpr const char* kRunnerFile = ".runner";
inline constexpr const char* kCredentialsFile = ".credentials";
inline constexpr const char* kRsaParamsFile = ".credentials_rsaparams";

// A boolean written as JSON true/false and read leniently: the value's text,
// lower-cased and stripped of surrounding double quotes, must be true or false.
struct DotnetBoolean {
    bool Value = false;
    bool IsZero() const { return !Value; }
    bool operator==(const DotnetBoolean&) const = default;
};

struct DotnetAgent {
    std::string AgentId;
    std::string AgentName;
    std::string DisableUpdate;
    std::string Ephemeral;
    std::string PoolId;
    std::string PoolName;
    std::string ServerUrl;
    std::string WorkFolder;
    std::string GitHubUrl;
    DotnetBoolean UseV2Flow;
    std::string ServerUrlV2;
    DotnetBoolean UseRunnerAdminFlow;

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"AgentId", &DotnetAgent::AgentId}, Field{"AgentName", &DotnetAgent::AgentName},
                               Field{"DisableUpdate", &DotnetAgent::DisableUpdate},
                               Field{"Ephemeral", &DotnetAgent::Ephemeral}, Field{"PoolId", &DotnetAgent::PoolId},
                               Field{"PoolName", &DotnetAgent::PoolName, kOmitEmpty},
                               Field{"ServerUrl", &DotnetAgent::ServerUrl},
                               Field{"WorkFolder", &DotnetAgent::WorkFolder},
                               Field{"GitHubUrl", &DotnetAgent::GitHubUrl}, Field{"UseV2Flow", &DotnetAgent::UseV2Flow},
                               Field{"ServerUrlV2", &DotnetAgent::ServerUrlV2},
                               Field{"UseRunnerAdminFlow", &DotnetAgent::UseRunnerAdminFlow, kOmitEmpty});
    }
};

struct DotnetCredentialsData {
    std::string ClientId;
    std::string AuthorizationUrl;
    DotnetBoolean RequireFipsCryptography;

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"ClientId", &DotnetCredentialsData::ClientId},
                               Field{"AuthorizationUrl", &DotnetCredentialsData::AuthorizationUrl},
                               Field{"RequireFipsCryptography", &DotnetCredentialsData::RequireFipsCryptography});
    }
};

struct DotnetCredentials {
    std::string Scheme;
    DotnetCredentialsData Data;

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"Scheme", &DotnetCredentials::Scheme}, Field{"Data", &DotnetCredentials::Data});
    }
};

// Each field: standard base64 of the big-endian unsigned bytes.
struct DotnetRsaParameters {
    std::string D, DP, DQ, Exponent, InverseQ, Modulus, P, Q;

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"d", &DotnetRsaParameters::D}, Field{"dp", &DotnetRsaParameters::DP},
                               Field{"dq", &DotnetRsaParameters::DQ}, Field{"exponent", &DotnetRsaParameters::Exponent},
                               Field{"inverseQ", &DotnetRsaParameters::InverseQ},
                               Field{"modulus", &DotnetRsaParameters::Modulus}, Field{"p", &DotnetRsaParameters::P},
                               Field{"q", &DotnetRsaParameters::Q});
    }
};

DotnetRsaParameters ToRsaParameters(const common::RsaPrivateKey& key);
common::Result<common::RsaPrivateKey> FromRsaParameters(const DotnetRsaParameters& parameters);

// Where the three files are read from and written to: the working directory
// (indented JSON) or the in-memory set of a JIT configuration (compact JSON).
class ConfigFileAccess {
public:
    virtual ~ConfigFileAccess() = default;
    virtual common::Result<std::string> Read(const std::string& name) = 0;
    // privateKey: the file holds a private key (owner-only on disk).
    virtual common::Status Write(const std::string& name, const std::string& json, bool privateKey) = 0;
    // The indentation of the JSON this access writes.
    virtual int Indent() const = 0;
};

class DefaultConfigFileAccess : public ConfigFileAccess {
public:
    explicit DefaultConfigFileAccess(std::string dir) : dir_(std::move(dir)) {}
    common::Result<std::string> Read(const std::string& name) override;
    common::Status Write(const std::string& name, const std::string& json, bool privateKey) override;
    int Indent() const override { return 4; }

private:
    std::string dir_;
};

class JITConfigFileAccess : public ConfigFileAccess {
public:
    std::map<std::string, std::string> Files;
    common::Result<std::string> Read(const std::string& name) override;
    common::Status Write(const std::string& name, const std::string& json, bool privateKey) override;
    int Indent() const override { return 0; }
};

common::Result<protocol::RunnerInstance> ToRunnerInstance(ConfigFileAccess& files);
common::Status FromRunnerInstance(protocol::RunnerInstance instance, ConfigFileAccess& files);

}  // namespace skerrow::registration

namespace common::json {

template <>
struct Codec<skerrow::registration::DotnetBoolean> {
    static void Encode(const skerrow::registration::DotnetBoolean& v, Writer& out);
    static Status Decode(const Node& in, skerrow::registration::DotnetBoolean& out);
};

}  // namespace common::json
