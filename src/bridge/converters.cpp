/*
 * Converts the steps, environment, defaults, matrix and service containers of a job message into
 * the engine's model types. Each template token first becomes a RawValue through ToRawObject. A
 * map may arrive as ordered Pairs or as a StringMap; every function here accepts both and fails
 * with a message naming the field on anything else. ConvertSteps builds engine steps from script,
 * container-registry and repository steps and skips other kinds. Defaults and service containers
 * pass through toStringMap and JSON so they are decoded the way the engine decodes its own
 * records.
 */
#include "bridge/converters.h"

#include <cstdio>

#include <boost/json.hpp>

#include "bridge/raw_value_convert.h"
#include "common/json_boost.h"
#include "common/strings.h"
#include "common/uuid.h"
#include "protocol/template_token_converter.h"

namespace skerrow::bridge {

using protocol::RawValue;
using protocol::TemplateToken;

namespace {

// The inputs of a step as a map whose keys and values are checked by kind.
common::Result<RawValue::Pairs> stepInputs(const protocol::ActionStep& step) {
    // Absent inputs are an empty map; a StringMap is turned into pairs with text keys, so callers
    // see one shape.
    if (!step.Inputs) return RawValue::Pairs{};
    auto raw = step.Inputs->ToRawObject();
    if (raw) {
        if (const auto* pairs = raw->Get<RawValue::Pairs>()) return *pairs;
        if (const auto* map = raw->Get<RawValue::StringMap>()) {
            RawValue::Pairs pairs;
            for (const auto& [key, value] : *map) pairs.push_back({RawValue(key), value});
            return pairs;
        }
    }
    return common::Fail("step.Inputs: not a map");
}

// The value of a text-keyed input, or nullptr.
const RawValue* input(const RawValue::Pairs& inputs, std::string_view name) {
    // Scans every pair, so of duplicate keys the last wins; pairs whose key is not text are
    // skipped.
    const RawValue* found = nullptr;
    for (const auto& pair : inputs) {
        if (const auto* key = pair.Key.Get<std::string>(); key != nullptr && *key == name) found = &pair.Value;
    }
    return found;
}

common::Result<std::string> continueOnErrorText(const protocol::ActionStep& step) {
    // Absent means "false"; a boolean becomes "true" or "false", and text is passed on as it
    // stands.
    if (!step.ContinueOnError) return std::string("false");
    auto raw = step.ContinueOnError->ToRawObject();
    if (raw) {
        if (const auto* flag = raw->Get<bool>()) return std::string(*flag ? "true" : "false");
        if (const auto* text = raw->Get<std::string>()) return *text;
    }
    return common::Fail("ContinueOnError: Failed to translate");
}

common::Result<std::string> timeoutText(const protocol::ActionStep& step) {
    // Absent gives an empty string, text passes as it stands, and a number is formatted with
    // common::FormatFloat.
    if (!step.TimeoutInMinutes) return std::string();
    auto raw = step.TimeoutInMinutes->ToRawObject();
    if (raw) {
        if (const auto* text = raw->Get<std::string>()) return *text;
        if (const auto* number = raw->Get<double>()) return common::FormatFloat(*number);
    }
    return common::Fail("TimeoutInMinutes: Failed to translate");
}

common::Result<std::string> displayName(const protocol::ActionStep& step) {
    // Absent gives an empty name; only text is accepted.
    if (!step.DisplayNameToken) return std::string();
    auto raw = step.DisplayNameToken->ToRawObject();
    if (raw) {
        if (const auto* text = raw->Get<std::string>()) return *text;
    }
    return common::Fail("DisplayNameToken: quern doesn't support no strings");
}

common::Status convertScript(const RawValue::Pairs& inputs, quern::model::Step& out) {
    // workingDirectory and shell are optional but must be text when present; script is required.
    if (const auto* dir = input(inputs, "workingDirectory")) {
        const auto* text = dir->Get<std::string>();
        if (text == nullptr) return common::Fail("workingDirectory: quern doesn't support non strings");
        out.WorkingDirectory = *text;
    }
    if (const auto* shell = input(inputs, "shell")) {
        const auto* text = shell->Get<std::string>();
        if (text == nullptr) return common::Fail("shell is not a string");
        out.Shell = *text;
    }
    const auto* script = input(inputs, "script");
    const auto* text = script != nullptr ? script->Get<std::string>() : nullptr;
    if (text == nullptr) return common::Fail("missing script");
    out.Run = *text;
    return {};
}

common::Status convertWith(const RawValue::Pairs& inputs, quern::model::Step& out) {
    // Every input needs a text key and a text value; a later duplicate key overwrites an earlier
    // one in With.
    for (const auto& pair : inputs) {
        const auto* key = pair.Key.Get<std::string>();
        if (key == nullptr) return common::Fail("with input key is not a string");
        const auto* value = pair.Value.Get<std::string>();
        if (value == nullptr) return common::Fail("with input value is not a string");
        out.With[*key] = *value;
    }
    return {};
}

}  // namespace

// steps is taken by reference because a step without a ContextName gets one assigned in place, and
// the caller keeps that generated id.
common::Result<std::vector<quern::model::Step>> ConvertSteps(std::vector<protocol::ActionStep>& steps) {
    std::vector<quern::model::Step> out;
    for (auto& step : steps) {
        // Lowercased so the type matches in any case, e.g. "Script" or "ContainerRegistry".
        auto kind = common::ToLower(step.Reference.Type);
        // The fields below are checked for every step, including steps of a kind skipped later. A
        // bad field in any step therefore fails the whole conversion, and no steps are returned.
        auto inputs = stepInputs(step);
        if (!inputs) return common::Fail(inputs.error());
        common::yaml::Node env;
        if (step.Environment) {
            auto node = step.Environment->ToYamlNode();
            if (!node || node->Kind != common::yaml::NodeKind::Mapping) return common::Fail("step.env: not a map");
            env = std::move(*node);
        }
        auto continueOnError = continueOnErrorText(step);
        if (!continueOnError) return common::Fail(continueOnError.error());
        auto timeout = timeoutText(step);
        if (!timeout) return common::Fail(timeout.error());
        auto name = displayName(step);
        if (!name) return common::Fail(name.error());
        // Set before the kind test, so skipped steps also get a generated id.
        if (step.ContextName.empty()) step.ContextName = "___" + common::NewUUID();

        quern::model::Step converted;
        converted.ID = step.ContextName;
        // The condition text is kept as a scalar node.
        converted.If.Kind = common::yaml::NodeKind::Scalar;
        converted.If.Value = step.Condition;
        converted.Name = std::move(*name);
        converted.RawContinueOnError = std::move(*continueOnError);
        converted.TimeoutMinutes = std::move(*timeout);
        converted.Env = std::move(env);

        const auto& reference = step.Reference;
        if (kind == "script") {
            if (auto status = convertScript(*inputs, converted); !status) return common::Fail(status.error());
        } else if (kind == "containerregistry" || kind == "repository") {
            if (kind == "containerregistry") {
                converted.Uses = "docker://" + reference.Image;
            } else if (common::EqualFold(reference.RepositoryType, "self")) {
                converted.Uses = reference.Path;
            } else {
                converted.Uses = reference.Name;
                if (!reference.Path.empty()) converted.Uses += "/" + reference.Path;
                converted.Uses += "@" + reference.Ref;
            }
            if (auto status = convertWith(*inputs, converted); !status) return common::Fail(status.error());
        } else {
            // Other kinds are left out of the result.
            continue;
        }
        out.push_back(std::move(converted));
    }
    return out;
}

// Tokens are merged in order, with a later key overwriting an earlier one, and no tokens give an
// empty map. Keys and values must be text.
common::Result<std::map<std::string, std::string>> ConvertEnvironment(const std::vector<TemplateToken>& tokens) {
    std::map<std::string, std::string> out;
    for (const auto& token : tokens) {
        auto raw = token.ToRawObject();
        if (!raw) return common::Fail("env: not a map");
        auto store = [&](const RawValue& key, const RawValue& value) -> common::Status {
            const auto* name = key.Get<std::string>();
            if (name == nullptr) return common::Fail("env key: quern doesn't support non strings");
            const auto* text = value.Get<std::string>();
            if (text == nullptr) return common::Fail("env value: quern doesn't support non strings");
            out[*name] = *text;
            return {};
        };
        if (const auto* pairs = raw->Get<RawValue::Pairs>()) {
            for (const auto& pair : *pairs) {
                if (auto status = store(pair.Key, pair.Value); !status) return common::Fail(status.error());
            }
        } else if (const auto* map = raw->Get<RawValue::StringMap>()) {
            for (const auto& [key, value] : *map) {
                if (auto status = store(RawValue(key), value); !status) return common::Fail(status.error());
            }
        } else {
            return common::Fail("env: not a map");
        }
    }
    return out;
}

// Each token is decoded into a copy of the defaults so far. A token that fails to decode is
// reported on stdout and skipped, leaving the earlier result as it was. Only a token that cannot
// become a raw object or JSON fails the call. Only the run part is returned.
common::Result<quern::model::RunDefaults> ConvertDefaults(const std::vector<TemplateToken>& tokens) {
    quern::model::Defaults defaults;
    for (const auto& token : tokens) {
        auto raw = token.ToRawObject();
        if (!raw) return common::Fail("failed to eval defaults");
        auto json = ToJSON(toStringMap(*raw));
        if (!json) return common::Fail("failed to eval defaults");
        auto next = defaults;
        if (auto status = common::json::DecodeValue(*json, next, ""); !status) {
            std::printf("failed to unmarshal job default: %s", status.error().Message().c_str());
            std::fflush(stdout);
            continue;
        }
        defaults = std::move(next);
    }
    return defaults.Run;
}

common::Result<quern::model::MatrixCombination> ConvertMatrixInstance(
    const std::map<std::string, protocol::PipelineContextData>& contextData) {
    quern::model::MatrixCombination out;
    auto found = contextData.find("matrix");
    // No matrix entry, or a null one, gives an empty combination.
    if (found == contextData.end()) return out;
    auto raw = found->second.ToRawObject();
    if (raw.IsNull()) return out;
    const auto* map = raw.Get<RawValue::StringMap>();
    if (map == nullptr) return common::Fail("matrix: not a map");
    // Each value becomes the YAML node the engine keeps matrix values in.
    protocol::TemplateTokenConverter converter;
    // Each failure names the matrix key, as in "matrix: os: " followed by the error.
    for (const auto& [key, value] : *map) {
        auto token = converter.FromRawObject(value);
        if (!token) return common::Fail(common::Errorf("matrix: {}: {}", key, token.error()));
        auto node = converter.ToYamlNode(*token);
        if (!node) return common::Fail(common::Errorf("matrix: {}: {}", key, node.error()));
        out[key] = std::move(*node);
    }
    return out;
}

common::Result<std::map<std::string, quern::model::ContainerSpec>> ConvertServiceContainer(
    const std::optional<TemplateToken>& token) {
    // No token means no services, so an empty map.
    std::map<std::string, quern::model::ContainerSpec> out;
    if (!token) return out;
    auto raw = token->ToRawObject();
    if (!raw) return common::Fail("job service container is not nil, but also not a map");
    RawValue::Pairs pairs;
    if (const auto* found = raw->Get<RawValue::Pairs>()) {
        pairs = *found;
    } else if (const auto* map = raw->Get<RawValue::StringMap>()) {
        for (const auto& [key, value] : *map) pairs.push_back({RawValue(key), value});
    } else {
        return common::Fail("job service container is not nil, but also not a map");
    }
    // Each value is made a string map, serialized to JSON and decoded into a ContainerSpec. A
    // later duplicate name replaces an earlier one.
    for (const auto& pair : pairs) {
        const auto* name = pair.Key.Get<std::string>();
        if (name == nullptr) return common::Fail("containername is not a string");
        // Through the JSON form, as the record is read from JSON.
        auto json = ToJSON(toStringMap(pair.Value));
        if (!json) return common::Fail("failed to serialize ContainerSpec");
        quern::model::ContainerSpec spec;
        if (!common::json::DecodeValue(*json, spec, "")) return common::Fail("failed to deserialize ContainerSpec");
        out[*name] = std::move(spec);
    }
    return out;
}

// Recursively turns Pairs into a StringMap when all their keys are text. Of duplicate keys the
// last wins: [("a", 1), ("a", 2)] gives {a: 2}. Values that are neither Pairs nor a StringMap are
// returned unchanged, so maps inside them are not converted.
RawValue toStringMap(const RawValue& value) {
    if (const auto* pairs = value.Get<RawValue::Pairs>()) {
        RawValue::StringMap map;
        for (const auto& pair : *pairs) {
            const auto* key = pair.Key.Get<std::string>();
            if (key == nullptr) {
                // A key that is no text: the map keeps its keys; its values
                // are still converted.
                RawValue::Pairs kept;
                for (const auto& item : *pairs) kept.push_back({item.Key, toStringMap(item.Value)});
                return kept;
            }
            map.insert_or_assign(*key, toStringMap(pair.Value));
        }
        return map;
    }
    if (const auto* map = value.Get<RawValue::StringMap>()) {
        RawValue::StringMap out;
        for (const auto& [key, item] : *map) out.emplace(key, toStringMap(item));
        return out;
    }
    return value;
}

}  // namespace skerrow::bridge
