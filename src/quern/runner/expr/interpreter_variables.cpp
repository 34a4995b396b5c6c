// The contexts as plain data: zero values are left out, records become
// objects under their JSON keys, and the embedding program's context data
// is merged last.
#include <algorithm>
#include <optional>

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

// A context converted from a record or map the environment references, with
// the content it was converted from.
template <class Source>
struct Converted {
    const Source* from = nullptr;
    std::optional<Source> seen;  // nothing before the first conversion
    Value value;

    // Converts source again (with convert) unless it is the one converted
    // last and unchanged; true when it did.
    template <class Convert>
    bool Update(const Source* source, Convert convert) {
        if (seen && source == from && (source == nullptr || *source == *seen)) return false;
        from = source;
        seen = source != nullptr ? *source : Source{};
        value = convert(source);
        return true;
    }
};

}  // namespace

class Interpreter::Contexts {
public:
    // The variables, converted again where the environment changed.
    expr::ObjectPtr Update(const EvaluationEnvironment& env) {
        bool changed = !variables_;
        changed |= github_.Update(env.Github, [](const model::GithubContext* github) {
            Object entries;
            if (github == nullptr) return Value(std::move(entries));
            auto raw = recordToRaw(*github);
            return raw.IsNull() ? Value(std::move(entries)) : raw;
        });
        // The variables the workflow set: the runner's own are not in the env
        // context.
        if (env.EnvCS != envCS_) {
            envCS_ = env.EnvCS;
            env_.seen.reset();
        }
        changed |= env_.Update(env.Env, [&](const StringMap* map) {
            Object entries = map != nullptr ? textsToRaw(*map, IsRunnerVariable) : Object{};
            return envCS_ ? Value(std::make_shared<expr::CaseSensitiveObject>(std::move(entries)))
                          : object(std::move(entries));
        });
        changed |= job_.Update(env.Job, [](const model::JobContext* job) {
            Object entries;
            if (job == nullptr) return object(std::move(entries));
            auto raw = recordToRaw(*job);
            return raw.IsNull() ? object(std::move(entries)) : raw;
        });
        changed |= jobs_.Update(env.Jobs, [](const std::map<std::string, WorkflowCallResult>* jobs) {
            return object(jobs != nullptr ? recordsToRaw(*jobs) : Object{});
        });
        changed |= updateSteps(env.Steps);
        if (!changed) return variables_;
        if (!own_) own_ = ownContexts(env);
        variables_ = assemble(env);
        return variables_;
    }

private:
    // The steps context: only the steps with an id of their own, each
    // converted when it is new or changed.
    bool updateSteps(const std::map<std::string, model::StepResult>* source) {
        static const std::map<std::string, model::StepResult> kNone;
        const auto& steps = source != nullptr ? *source : kNone;
        const bool same = !steps_.IsNull() && steps.size() == stepValues_.size() &&
                          std::ranges::equal(steps, stepValues_, [](const auto& a, const auto& b) {
                              return a.first == b.first && a.second == b.second.first;
                          });
        if (same) return false;
        std::map<std::string, std::pair<model::StepResult, Value>> values;
        Object entries;
        for (const auto& [id, result] : steps) {
            Value value;
            if (auto known = stepValues_.find(id); known != stepValues_.end() && known->second.first == result) {
                value = known->second.second;
            } else if (!IsGeneratedStepID(id)) {
                value = recordToRaw(result);
            }
            if (!value.IsNull()) entries.insert_or_assign(id, value);
            values.emplace(id, std::pair{result, std::move(value)});
        }
        stepValues_ = std::move(values);
        steps_ = object(std::move(entries));
        return true;
    }

    // The contexts of the environment's own values, which do not change.
    static Object ownContexts(const EvaluationEnvironment& env) {
        return Object{{"vars", object(textsToRaw(env.Vars))},      {"strategy", object(valuesToRaw(env.Strategy))},
                      {"matrix", object(valuesToRaw(env.Matrix))}, {"secrets", object(textsToRaw(env.Secrets))},
                      {"runner", object(valuesToRaw(env.Runner))}, {"needs", object(recordsToRaw(env.Needs))},
                      {"inputs", object(valuesToRaw(env.Inputs))}};
    }

    expr::ObjectPtr assemble(const EvaluationEnvironment& env) const {
        auto own = [&](std::string_view name) { return own_->find(name)->second; };
        Object variables;
        variables["env"] = env_.value;
        variables["vars"] = own("vars");
        variables["steps"] = steps_;
        variables["strategy"] = own("strategy");
        variables["matrix"] = own("matrix");
        variables["secrets"] = own("secrets");
        variables["job"] = job_.value;
        variables["runner"] = own("runner");
        variables["needs"] = own("needs");
        variables["jobs"] = jobs_.value;
        variables["inputs"] = own("inputs");

        Object github = github_.value.AsObject().GetEnumerator();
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

    Converted<model::GithubContext> github_;
    Converted<StringMap> env_;
    bool envCS_ = false;
    Converted<model::JobContext> job_;
    Converted<std::map<std::string, WorkflowCallResult>> jobs_;
    // Every step of the source with its result and its converted value
    // (null for the steps left out).
    std::map<std::string, std::pair<model::StepResult, Value>> stepValues_;
    Value steps_;
    std::optional<Object> own_;
    expr::ObjectPtr variables_;
};

Interpreter::Interpreter(std::shared_ptr<const EvaluationEnvironment> env, InterpreterConfig config)
    : env_(std::move(env)), config_(std::move(config)), contexts_(std::make_unique<Contexts>()) {}

Interpreter::~Interpreter() = default;

expr::ObjectPtr Interpreter::GetVariables() const {
    std::lock_guard lock(mutex_);
    return updateVariables();
}

expr::ObjectPtr Interpreter::updateVariables() const { return contexts_->Update(*env_); }

}  // namespace quern::runner
