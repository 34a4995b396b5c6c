// The contexts as plain data: zero values are left out, records become
// objects under their JSON keys, and the embedding program's context data
// is merged last.
#include <boost/json.hpp>

#include "common/json_boost.h"
#include "common/strings.h"
#include "quern/expr/json_value.h"
#include "quern/runner/expr/interpreter.h"
#include "quern/runner/job/runner_variables.h"
#include "quern/runner/job/step_context_name.h"

namespace quern::runner {

namespace {

using expr::Object;
using expr::Value;

// A record's fields by their JSON keys; empty texts and empty maps are left
// out, as are the entries of maps that are. Nothing when no field is left.
Value recordToRaw(const boost::json::value& json) {
    Object entries;
    for (const auto& [key, item] : json.as_object()) {
        if (item.is_string() && item.get_string().empty()) continue;
        if (item.is_null()) continue;
        if (item.is_object()) {
            if (item.get_object().empty()) continue;
            // Typed maps of texts drop their empty entries; the event
            // payload (untyped) keeps everything.
            if (key == "event") {
                entries.insert_or_assign(std::string(key), expr::FromJSON(item));
            } else {
                auto nested = recordToRaw(item);
                if (!nested.IsNull()) entries.insert_or_assign(std::string(key), nested);
            }
            continue;
        }
        entries.insert_or_assign(std::string(key), expr::FromJSON(item));
    }
    if (entries.empty()) return nullptr;
    return entries;
}

template <class Record>
Value recordToRaw(const Record& record) {
    boost::json::value json;
    common::json::EncodeValue(record, json);
    return recordToRaw(json);
}

// The entries that are not empty, those whose key is left out by skip
// excepted.
Object textsToRaw(const StringMap& map, bool (*skip)(std::string_view) = nullptr) {
    Object entries;
    for (const auto& [key, value] : map) {
        if (!value.empty() && (skip == nullptr || !skip(key))) entries.insert_or_assign(key, value);
    }
    return entries;
}

// Untyped maps keep every entry that is not null.
Object valuesToRaw(const Object& map) {
    Object entries;
    for (const auto& [key, value] : map) {
        if (!value.IsNull()) entries.insert_or_assign(key, value);
    }
    return entries;
}

template <class Map>
Object recordsToRaw(const Map& map, bool (*skip)(std::string_view) = nullptr) {
    Object entries;
    for (const auto& [key, record] : map) {
        if (skip != nullptr && skip(key)) continue;
        auto value = recordToRaw(record);
        if (!value.IsNull()) entries.insert_or_assign(key, value);
    }
    return entries;
}

Value object(Object entries) { return Value(std::make_shared<expr::CaseInsensitiveObject>(std::move(entries))); }

// The github object with the context data's github entries: a key is set
// when github lacks it or the new value is neither null nor empty text.
Object mergeGithub(Object github, const expr::ReadOnlyObject& extra) {
    for (const auto& [key, value] : extra.GetEnumerator()) {
        const bool blank = value.IsNull() || (value.Kind() == expr::ValueKind::String && value.AsString().empty());
        if (!github.contains(key) || !blank) github.insert_or_assign(key, value);
    }
    return github;
}

}  // namespace

expr::ObjectPtr Interpreter::GetVariables() const {
    const auto& env = *env_;
    Object github;
    if (env.Github != nullptr) {
        auto raw = recordToRaw(*env.Github);
        if (!raw.IsNull()) github = raw.AsObject().GetEnumerator();
    }
    // The variables the workflow set: the runner's own are not in the env
    // context.
    Object envEntries = env.Env != nullptr ? textsToRaw(*env.Env, IsRunnerVariable) : Object{};
    Value envValue = env.EnvCS ? Value(std::make_shared<expr::CaseSensitiveObject>(std::move(envEntries)))
                               : object(std::move(envEntries));

    Object variables;
    variables["env"] = envValue;
    variables["vars"] = object(textsToRaw(env.Vars));
    // Only the steps with an id of their own.
    variables["steps"] = object(env.Steps != nullptr ? recordsToRaw(*env.Steps, IsGeneratedStepID) : Object{});
    variables["strategy"] = object(valuesToRaw(env.Strategy));
    variables["matrix"] = object(valuesToRaw(env.Matrix));
    variables["secrets"] = object(textsToRaw(env.Secrets));
    Object job;
    if (env.Job != nullptr) {
        auto raw = recordToRaw(*env.Job);
        if (!raw.IsNull()) job = raw.AsObject().GetEnumerator();
    }
    variables["job"] = object(std::move(job));
    variables["runner"] = object(valuesToRaw(env.Runner));
    variables["needs"] = object(recordsToRaw(env.Needs));
    variables["jobs"] = object(env.Jobs != nullptr ? recordsToRaw(*env.Jobs) : Object{});
    variables["inputs"] = object(valuesToRaw(env.Inputs));

    for (const auto& [key, value] : env.CtxData) {
        if (common::EqualFold(key, "github") && value.Kind() == expr::ValueKind::Object) {
            github = mergeGithub(std::move(github), value.AsObject());
        } else {
            variables.insert_or_assign(key, value);
        }
    }
    if (!variables.contains("github")) variables["github"] = object(std::move(github));
    return std::make_shared<expr::CaseInsensitiveObject>(std::move(variables));
}

}  // namespace quern::runner
