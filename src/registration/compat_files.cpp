/*
 * Converts between a protocol::RunnerInstance and three JSON records, the runner, credentials and
 * RSA key files, through a ConfigFileAccess. That access either reads and writes files in a
 * directory or keeps the texts in an in-memory map. ToRunnerInstance reads all three records
 * before converting any of them. FromRunnerInstance writes the runner file, then the credentials,
 * then the private key. The DotnetBoolean codec accepts booleans written as JSON bools or as
 * quoted text in any case.
 */
#include "registration/compat_files.h"

#include <charconv>

#include "common/base64.h"
#include "common/fs.h"
#include "common/json.h"
#include "common/strings.h"

namespace common::json {

using skerrow::registration::DotnetBoolean;

void Codec<DotnetBoolean>::Encode(const DotnetBoolean& v, Writer& out) { out.Bool(v.Value); }

Status Codec<DotnetBoolean>::Decode(const Node& in, DotnetBoolean& out) {
    if (in.IsNull()) return {};  // as for any other field: left as it was
    // Non-string nodes use their raw text; the text is lowercased and surrounding double quotes
    // are stripped, so "\"True\"" becomes true.
    std::string text = in.IsString() ? std::string(in.AsString()) : in.Text();
    text = ToLower(text);
    auto first = text.find_first_not_of('"');
    auto last = text.find_last_not_of('"');
    // Text made only of quotes becomes empty and falls to the error below.
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    if (text == "true") out.Value = true;
    else if (text == "false") out.Value = false;
    else return Fail(Errorf("invalid boolean {}", in.Text()));
    return {};
}

}  // namespace common::json

namespace skerrow::registration {

namespace {

using common::Fail;

template <class T>
common::Status readRecord(ConfigFileAccess& files, const char* name, T& out) {
    auto text = files.Read(name);
    if (!text) return Fail(text.error());
    auto status = common::json::Unmarshal(*text, out);
    if (!status) return Fail(common::Error::Wrap(name, status.error()));
    return {};
}

template <class T>
common::Status writeRecord(ConfigFileAccess& files, const char* name, const T& record, bool privateKey = false) {
    // Indentation comes from the access object, and privateKey is passed on to choose the file
    // mode.
    return files.Write(name, common::json::Marshal(record, files.Indent()), privateKey);
}

common::Result<std::int64_t> parseInt64(const std::string& text, std::string_view what) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects empty text, trailing characters such as "12a", and values outside the int64 range.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return Fail(common::Errorf("invalid {} {:?}", what, text));
    }
    return value;
}

// Go's strconv.ParseBool; anything else counts as false here.
bool parseBoolText(const std::string& text) {
    return text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True";
}

void setStringProperty(protocol::PropertiesCollection& properties, const std::string& name, const std::string& value) {
    // The value is stored as its JSON string encoding typed "System.String", replacing any earlier
    // entry of that name.
    properties.Values[name] = {"System.String", common::json::Raw{common::json::Marshal(value)}};
}

void setTrueProperty(protocol::PropertiesCollection& properties, const std::string& name) {
    // Only true is ever written; a false flag is left out of the properties.
    properties.Values[name] = {"System.Boolean", common::json::Raw{"true"}};
}

common::Result<std::string> decode64(const std::string& text, std::string_view what) {
    auto bytes = common::Base64Decode(text);
    if (!bytes) return Fail(common::Error::Wrap(what, bytes.error()));
    return bytes;
}

}  // namespace

DotnetRsaParameters ToRsaParameters(const common::RsaPrivateKey& key) {
    auto p = key.Parameters();
    DotnetRsaParameters out;
    out.D = common::Base64Encode(p.D);
    out.DP = common::Base64Encode(p.DP);
    out.DQ = common::Base64Encode(p.DQ);
    out.Exponent = common::Base64Encode(p.Exponent);
    out.InverseQ = common::Base64Encode(p.InverseQ);
    out.Modulus = common::Base64Encode(p.Modulus);
    out.P = common::Base64Encode(p.P);
    out.Q = common::Base64Encode(p.Q);
    return out;
}

common::Result<common::RsaPrivateKey> FromRsaParameters(const DotnetRsaParameters& parameters) {
    common::RsaParameters p;
    // Each row pairs a decoded target with its base64 source and the name used in errors.
    const std::tuple<std::string*, const std::string*, const char*> fields[] = {
        {&p.D, &parameters.D, "d"},
        {&p.DP, &parameters.DP, "dp"},
        {&p.DQ, &parameters.DQ, "dq"},
        {&p.Exponent, &parameters.Exponent, "exponent"},
        {&p.InverseQ, &parameters.InverseQ, "inverseQ"},
        {&p.Modulus, &parameters.Modulus, "modulus"},
        {&p.P, &parameters.P, "p"},
        {&p.Q, &parameters.Q, "q"},
    };
    for (const auto& [target, source, name] : fields) {
        auto bytes = decode64(*source, name);
        // The first field that fails to decode stops the conversion, with its error wrapped under
        // the field name, for example "dp".
        if (!bytes) return Fail(bytes.error());
        *target = std::move(*bytes);
    }
    return common::RsaPrivateKey::FromParameters(p);
}

common::Result<std::string> DefaultConfigFileAccess::Read(const std::string& name) {
    return common::ReadFile(dir_ + "/" + name);
}

common::Status DefaultConfigFileAccess::Write(const std::string& name, const std::string& json, bool privateKey) {
    // Private key files get mode 0600 and all other files 0664.
    return common::WriteFileAtomic(dir_ + "/" + name, json, privateKey ? 0600 : 0664);
}

common::Result<std::string> JITConfigFileAccess::Read(const std::string& name) {
    auto found = Files.find(name);
    // A name that was never written is an error naming the file.
    if (found == Files.end()) return Fail(common::Errorf("{}: unexpected end of JSON input", name));
    return found->second;
}

common::Status JITConfigFileAccess::Write(const std::string& name, const std::string& json, bool /*privateKey*/) {
    // Overwrites any earlier text of that name; the mode flag has no meaning in memory.
    Files[name] = json;
    return {};
}

common::Result<protocol::RunnerInstance> ToRunnerInstance(ConfigFileAccess& files) {
    DotnetAgent agent;
    DotnetCredentials credentials;
    DotnetRsaParameters parameters;
    // Any record that cannot be read or decoded aborts the conversion before any field is
    // converted.
    if (auto status = readRecord(files, kRunnerFile, agent); !status) return Fail(status.error());
    if (auto status = readRecord(files, kCredentialsFile, credentials); !status) return Fail(status.error());
    if (auto status = readRecord(files, kRsaParamsFile, parameters); !status) return Fail(status.error());

    auto poolID = parseInt64(agent.PoolId, "PoolId");
    if (!poolID) return Fail(poolID.error());
    auto agentID = parseInt64(agent.AgentId, "AgentId");
    if (!agentID) return Fail(agentID.error());
    auto key = FromRsaParameters(parameters);
    if (!key) return Fail(key.error());
    // The key is kept both parsed in PKey and as base64 PKCS#1 DER in Key.
    auto der = key->MarshalPKCS1DER();
    if (!der) return Fail(der.error());

    protocol::RunnerInstance instance;
    instance.PoolID = *poolID;
    // The auth result gets the server URL and the admin-flow flag, with its two other string
    // fields empty.
    instance.Auth = protocol::GitHubAuthResult{agent.ServerUrl, "", "", agent.UseRunnerAdminFlow.Value};
    instance.PKey = *key;
    instance.Key = common::Base64Encode(*der);
    auto& record = instance.Agent;
    record.ID = *agentID;
    record.Name = agent.AgentName;
    record.Ephemeral = parseBoolText(agent.Ephemeral);
    record.DisableUpdate = parseBoolText(agent.DisableUpdate);
    // Parallelism and version are fixed here; neither is read from the records.
    record.MaxParallelism = 1;
    record.Version = "3.0.0";
    record.Authorization.AuthorizationURL = credentials.Data.AuthorizationUrl;
    record.Authorization.ClientID = credentials.Data.ClientId;
    // Empty URLs and false flags leave their properties absent.
    if (!agent.ServerUrl.empty()) setStringProperty(record.Properties, "ServerUrl", agent.ServerUrl);
    if (!agent.ServerUrlV2.empty()) setStringProperty(record.Properties, "ServerUrlV2", agent.ServerUrlV2);
    if (agent.UseV2Flow.Value) setTrueProperty(record.Properties, "UseV2Flow");
    if (credentials.Data.RequireFipsCryptography.Value) setTrueProperty(record.Properties, "RequireFipsCryptography");
    instance.WorkFolder = agent.WorkFolder;
    instance.RegistrationURL = agent.GitHubUrl;
    return instance;
}

common::Status FromRunnerInstance(protocol::RunnerInstance instance, ConfigFileAccess& files) {
    const auto& properties = instance.Agent.Properties;
    // ServerUrlV2 is read once because it feeds both the runner record and the FIPS flag.
    auto serverURLV2 = properties.LookupString("ServerUrlV2").value_or("");
    DotnetAgent agent;
    agent.AgentId = std::to_string(instance.Agent.ID);
    agent.AgentName = instance.Agent.Name;
    agent.Ephemeral = instance.Agent.Ephemeral ? "true" : "false";
    agent.DisableUpdate = instance.Agent.DisableUpdate ? "true" : "false";
    agent.PoolId = std::to_string(instance.PoolID);
    agent.ServerUrl = properties.LookupString("ServerUrl").value_or("");
    // With no ServerUrl property, the auth result's tenant URL is used when an auth result exists.
    if (agent.ServerUrl.empty() && instance.Auth) agent.ServerUrl = instance.Auth->TenantURL;
    // An empty work folder is written as "_work".
    agent.WorkFolder = instance.WorkFolder.empty() ? "_work" : instance.WorkFolder;
    agent.GitHubUrl = instance.RegistrationURL;
    agent.UseV2Flow.Value = properties.LookupBool("UseV2Flow").value_or(false);
    agent.ServerUrlV2 = serverURLV2;
    // Without an auth result the admin-flow flag is false.
    agent.UseRunnerAdminFlow.Value = instance.Auth && instance.Auth->UseV2FLow;

    DotnetCredentials credentials;
    credentials.Scheme = "OAuth";
    credentials.Data.ClientId = instance.Agent.Authorization.ClientID;
    credentials.Data.AuthorizationUrl = instance.Agent.Authorization.AuthorizationURL;
    // FIPS is required when the property says so, or whenever a V2 server URL is present.
    credentials.Data.RequireFipsCryptography.Value = properties.LookupBool("RequireFipsCryptography").value_or(false) ||
                                                     !serverURLV2.empty();

    if (auto status = writeRecord(files, kRunnerFile, agent); !status) return status;
    if (auto status = writeRecord(files, kCredentialsFile, credentials); !status) return status;
    // The key is ensured only after the runner and credentials files are written, so a failure
    // here leaves those two files in place.
    if (auto status = instance.EnsurePKey(); !status) return status;
    // The key record is written last with the private-key file mode.
    return writeRecord(files, kRsaParamsFile, ToRsaParameters(instance.PKey), true);
}

}  // namespace skerrow::registration
