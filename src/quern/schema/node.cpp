#include "quern/schema/node.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "common/strings.h"
#include "common/yaml_decode.h"

namespace quern::schema {
namespace {

using common::yaml::NodeKind;
namespace yaml = common::yaml;

CheckStatus fail(ValidationErrorCollection collection) { return std::unexpected<Failure>(std::move(collection)); }

CheckStatus fail(common::Error error) { return std::unexpected<Failure>(std::move(error)); }

CheckStatus assertKind(const yaml::Node& node, NodeKind kind) {
    if (node.Kind == kind) return {};
    ValidationErrorCollection problems;
    problems.AddError(ValidationKind::WrongKind, Position::Of(node),
                      fmt::format("expected a {} got {}", yaml::KindName(kind), yaml::KindName(node.Kind)));
    return fail(std::move(problems));
}

// A key of the form "${{ insert }}" (blanks of any kind around the word).
bool isInsertDirective(std::string_view key) {
    for (size_t start = key.find("${{"); start != std::string_view::npos; start = key.find("${{", start + 1)) {
        std::string_view rest = common::TrimSpace(key.substr(start + 3));
        if (!rest.starts_with("insert")) continue;
        rest = rest.substr(6);
        if (common::TrimSpace(rest).starts_with("}}")) return true;
    }
    return false;
}

size_t unknownProperties(const ValidationErrorCollection& collection) {
    return static_cast<size_t>(std::ranges::count_if(collection.Errors, [](const ValidationError& e) {
        return e.Kind == ValidationKind::UnknownProperty;
    }));
}

}  // namespace

Node Node::childNode(std::string_view definition) const {
    Node child(std::string(definition), *Schema);
    child.RestrictEval = RestrictEval;
    child.resolved_ = &Schema->GetDefinition(definition);
    child.Context.reserve(Context.size() + child.resolved_->Context.size());
    child.Context = Context;
    const auto& extra = child.resolved_->Context;
    child.Context.insert(child.Context.end(), extra.begin(), extra.end());
    return child;
}

CheckStatus Node::UnmarshalYAML(const yaml::Node& input) const {
    const yaml::Node& node = input.Kind == NodeKind::Document && !input.Children.empty() ? input.Children.front()
                                                                                         : input;
    const schema::Definition& definition = resolved_ != nullptr ? *resolved_ : Schema->GetDefinition(Definition);
    if (Context.empty() && !definition.Context.empty()) {
        // The root takes the context of its definition.
        Node root = *this;
        root.Context = definition.Context;
        return root.check(node, definition);
    }
    return check(node, definition);
}

CheckStatus Node::check(const yaml::Node& node, const schema::Definition& definition) const {
    ValidationErrorCollection expressionProblems;
    bool hasExpression = checkExpression(node, expressionProblems);
    if (!expressionProblems.Empty()) return fail(std::move(expressionProblems));
    if (hasExpression) return {};

    if (definition.Mapping) return checkMapping(node, *definition.Mapping);
    if (definition.Sequence) return checkSequence(node, *definition.Sequence);
    if (definition.OneOf) return checkOneOf(node, *definition.OneOf);
    if (auto status = assertKind(node, NodeKind::Scalar); !status) return status;
    return checkScalar(node, definition);
}

CheckStatus Node::checkScalar(const yaml::Node& node, const schema::Definition& definition) const {
    if (definition.String) return checkString(node, *definition.String);
    if (definition.Number) {
        if (auto value = yaml::As<double>(node); !value) return fail(value.error());
        return {};
    }
    if (definition.Boolean) {
        if (auto value = yaml::As<bool>(node); !value) return fail(value.error());
        return {};
    }
    if (definition.AllowedValues) {
        if (std::ranges::find(*definition.AllowedValues, node.Value) != definition.AllowedValues->end()) return {};
        std::string allowed;
        for (const auto& value : *definition.AllowedValues) {
            if (!allowed.empty()) allowed += ",";
            allowed += value;
        }
        return fail(common::Errorf("expected one of {} got {}", allowed, node.Value));
    }
    if (definition.Null) {
        if (node.ShortTag() != yaml::kNullTag) return fail(common::Error("invalid Null"));
        return {};
    }
    return fail(common::Error("unsupported operation"));
}

CheckStatus Node::checkString(const yaml::Node& node, const StringDefinition& rule) const {
    ValidationErrorCollection problems;
    if (!rule.Constant.empty()) {
        if (node.Value != rule.Constant) {
            problems.AddError(ValidationKind::General, Position::Of(node),
                              fmt::format("expected {} got {}", rule.Constant, node.Value));
        }
    } else if (rule.IsExpression && !RestrictEval) {
        for (auto& message : checkSingleExpression(node.Value)) {
            problems.AddError(ValidationKind::General, Position::Of(node), std::move(message));
        }
    }
    if (!problems.Empty()) return fail(std::move(problems));
    return {};
}

CheckStatus Node::checkSequence(const yaml::Node& node, const SequenceDefinition& rule) const {
    if (auto status = assertKind(node, NodeKind::Sequence); !status) return status;
    ValidationErrorCollection problems;
    Node item = childNode(rule.ItemType);
    for (const auto& child : node.Children) {
        auto status = item.UnmarshalYAML(child);
        if (status) continue;
        if (auto* collection = std::get_if<ValidationErrorCollection>(&status.error())) {
            std::ranges::move(collection->Errors, std::back_inserter(problems.Errors));
            std::ranges::move(collection->Collections, std::back_inserter(problems.Collections));
        } else {
            problems.AddError(ValidationKind::General, Position::Of(child), FailureText(status.error()));
        }
    }
    if (!problems.Empty()) return fail(std::move(problems));
    return {};
}

CheckStatus Node::checkMapping(const yaml::Node& node, const MappingDefinition& rule) const {
    if (auto status = assertKind(node, NodeKind::Mapping); !status) return status;
    ValidationErrorCollection problems;
    bool skipRequired = false;
    std::vector<std::string_view> seen;
    for (size_t i = 0; i + 1 < node.Children.size(); i += 2) {
        const yaml::Node& key = node.Children[i];
        const yaml::Node& value = node.Children[i + 1];
        if (isInsertDirective(key.Value)) {
            skipRequired = true;
            if (Context.empty()) {
                problems.AddError(ValidationKind::General, Position::Of(node), "insert is not allowed here");
            }
            continue;
        }
        ValidationErrorCollection keyProblems;
        bool keyHasExpression = checkExpression(key, keyProblems);
        if (!keyProblems.Empty()) {
            skipRequired = true;
            std::ranges::move(keyProblems.Errors, std::back_inserter(problems.Errors));
            continue;
        }
        if (keyHasExpression) {
            skipRequired = true;
            continue;
        }
        auto earlier = std::ranges::find_if(seen, [&](std::string_view k) { return common::EqualFold(k, key.Value); });
        if (earlier != seen.end()) {
            problems.AddError(ValidationKind::General, Position::Of(key),
                              fmt::format("duplicate property {} of {}", key.Value, *earlier));
        }
        seen.push_back(key.Value);

        std::string_view type;
        if (auto property = rule.Properties.find(key.Value); property != rule.Properties.end()) {
            type = property->second.Type;
        } else if (!rule.LooseValueType.empty()) {
            type = rule.LooseValueType;
        } else {
            problems.AddError(ValidationKind::UnknownProperty, Position::Of(key),
                              fmt::format("unknown property {}", key.Value));
            continue;
        }
        auto status = childNode(type).UnmarshalYAML(value);
        if (status) continue;
        if (auto* collection = std::get_if<ValidationErrorCollection>(&status.error())) {
            problems.AddError(ValidationKind::General, Position::Of(value),
                              fmt::format("error found in value of key {}", key.Value));
            problems.Collections.push_back(std::move(*collection));
        } else {
            problems.AddError(ValidationKind::General, Position::Of(node), FailureText(status.error()));
        }
    }
    if (!skipRequired) {
        for (const auto& [name, property] : rule.Properties) {
            if (!property.Required) continue;
            bool present = std::ranges::any_of(seen, [&](std::string_view k) {
                return k == name || common::ToLower(k) == name;
            });
            if (!present) {
                problems.AddError(ValidationKind::MissingProperty, Position::Of(node),
                                  fmt::format("missing property {}", name));
            }
        }
    }
    if (!problems.Empty()) return fail(std::move(problems));
    return {};
}

CheckStatus Node::checkOneOf(const yaml::Node& node, const std::vector<std::string>& alternatives) const {
    ValidationErrorCollection problems;
    std::vector<ValidationErrorCollection> candidates;
    size_t best = std::numeric_limits<size_t>::max();
    for (const auto& alternative : alternatives) {
        auto status = childNode(alternative).UnmarshalYAML(node);
        if (status) return {};
        auto* collection = std::get_if<ValidationErrorCollection>(&status.error());
        if (collection == nullptr) {
            problems.AddError(ValidationKind::General, Position::Of(node),
                              fmt::format("failed to match {}: {}", alternative, FailureText(status.error())));
            continue;
        }
        size_t rating = unknownProperties(*collection);
        if (rating < best) {
            best = rating;
            candidates.clear();
        }
        if (rating == best) candidates.push_back(std::move(*collection));
    }
    std::ranges::move(candidates, std::back_inserter(problems.Collections));
    return fail(std::move(problems));
}

}  // namespace quern::schema
