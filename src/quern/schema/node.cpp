/*
 * Checks a YAML tree against one schema definition by recursive descent, collecting every problem
 * instead of stopping at the first. UnmarshalYAML picks the root node and definition. check then
 * either hands the node to the expression checks or dispatches it to checkOneOf, checkMapping,
 * checkSequence or checkScalar. Each level below gets its own Node from childNode, which carries
 * the schema pointer, the RestrictEval flag, the resolved definition and the expression contexts
 * gathered from the root down. One ValidationErrorCollection is passed down the whole walk, except
 * that one-of alternatives and keys with expressions are first checked into scratch collections.
 */
#include "quern/schema/node.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/core.h>

#include "common/strings.h"
#include "common/yaml_decode.h"

namespace quern::schema {
namespace {

using common::yaml::NodeKind;
namespace yaml = common::yaml;

// The problem of a node whose kind (or, for a scalar, whose text) the place
// does not take.
void addWrongKind(const yaml::Node& node, ValidationErrorCollection& problems) {
    std::string message;
    switch (node.Kind) {
    case NodeKind::Mapping: message = "A mapping was not expected"; break;
    case NodeKind::Sequence: message = "A sequence was not expected"; break;
    // Scalars are quoted by their text, so a value maybe in a boolean place gives "Unexpected
    // value 'maybe'".
    default: message = fmt::format("Unexpected value '{}'", node.Value); break;
    }
    problems.AddError(ValidationKind::WrongKind, Position::Of(node), std::move(message));
}

// A key of the form "${{ insert }}" (blanks of any kind around the word).
bool isInsertDirective(std::string_view key) {
    // Every "${{" occurrence is tried in turn, so a later directive still matches after an earlier
    // expression; for "${{ insert }}" the rest trims to "insert }}", cutting the six letters
    // leaves " }}", and that trims to "}}".
    for (size_t start = key.find("${{"); start != std::string_view::npos; start = key.find("${{", start + 1)) {
        std::string_view rest = common::TrimSpace(key.substr(start + 3));
        if (!rest.starts_with("insert")) continue;
        rest = rest.substr(6);
        if (common::TrimSpace(rest).starts_with("}}")) return true;
    }
    return false;
}

// Counts only UnknownProperty entries; checkOneOf uses this count as the first key when ranking
// failed alternatives.
size_t unknownProperties(const ValidationErrorCollection& collection) {
    return static_cast<size_t>(std::ranges::count_if(collection.Errors, [](const ValidationError& e) {
        return e.Kind == ValidationKind::UnknownProperty;
    }));
}

}  // namespace

// Builds the Node for one level down: the flag is inherited, the definition is looked up once and
// cached in resolved_, and the contexts are the parent's followed by the definition's own, with
// duplicates kept.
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

void Node::checkAs(std::string_view definition, const yaml::Node& node, ValidationErrorCollection& problems) const {
    Node child = childNode(definition);
    child.check(node, *child.resolved_, problems);
}

// A document node stands for its first child; an empty document, or any other node, is checked as
// given.
CheckStatus Node::UnmarshalYAML(const yaml::Node& input) const {
    const yaml::Node& node = input.Kind == NodeKind::Document && !input.Children.empty() ? input.Children.front()
                                                                                         : input;
    // Only nodes made by childNode have resolved_ set, so a root made by the public constructor
    // looks its definition up by name here.
    const schema::Definition& definition = resolved_ != nullptr ? *resolved_ : Schema->GetDefinition(Definition);
    ValidationErrorCollection problems;
    // A root with no contexts of its own takes its definition's contexts through a copy, which
    // leaves this const object unchanged; a node that already has contexts keeps them.
    if (Context.empty() && !definition.Context.empty()) {
        // The root takes the context of its definition.
        Node root = *this;
        root.Context = definition.Context;
        root.check(node, definition, problems);
    } else {
        check(node, definition, problems);
    }
    // An empty collection means success; otherwise every collected problem is returned together as
    // the failure.
    if (!problems.Empty()) return std::unexpected(std::move(problems));
    return {};
}

// Mapping and sequence definitions take only their own kind, and a one-of recurses into its
// alternatives; every other definition takes scalars, including the empty definition returned for
// an unknown name.
bool Node::takesKind(const schema::Definition& definition, NodeKind kind) const {
    if (definition.Mapping) return kind == NodeKind::Mapping;
    if (definition.Sequence) return kind == NodeKind::Sequence;
    if (definition.OneOf) {
        return std::ranges::any_of(*definition.OneOf, [&](const std::string& alternative) {
            return takesKind(Schema->GetDefinition(alternative), kind);
        });
    }
    return kind == NodeKind::Scalar;
}

void Node::check(const yaml::Node& node, const schema::Definition& definition,
                 ValidationErrorCollection& problems) const {
    ValidationErrorCollection expressionProblems;
    // A node whose text holds an expression is judged only by its expressions, so "${{ matrix.n
    // }}" in a number place is never tested as a number.
    bool hasExpression = checkExpression(node, expressionProblems);
    if (hasExpression || !expressionProblems.Empty()) {
        problems.Append(std::move(expressionProblems));
        return;
    }
    // One-of comes before the kind test because checkOneOf filters alternatives by kind itself and
    // reports the wrong kind when none fits.
    if (definition.OneOf) return checkOneOf(node, *definition.OneOf, problems);
    if (!takesKind(definition, node.Kind)) return addWrongKind(node, problems);
    if (definition.Mapping) return checkMapping(node, *definition.Mapping, problems);
    if (definition.Sequence) return checkSequence(node, *definition.Sequence, problems);
    checkScalar(node, definition, problems);
}

void Node::checkScalar(const yaml::Node& node, const schema::Definition& definition,
                       ValidationErrorCollection& problems) const {
    bool fits = true;
    if (definition.String) {
        const auto& rule = *definition.String;
        // A non-empty Constant must match exactly; otherwise an expression string is parsed unless
        // RestrictEval is set, and a plain string rule accepts any text.
        if (!rule.Constant.empty()) {
            fits = node.Value == rule.Constant;
        } else if (rule.IsExpression && !RestrictEval) {
            for (auto& message : checkSingleExpression(node.Value)) {
                problems.AddError(ValidationKind::General, Position::Of(node), std::move(message));
            }
        }
    } else if (definition.Number) {
        fits = yaml::As<double>(node).has_value();
    } else if (definition.Boolean) {
        fits = yaml::As<bool>(node).has_value();
    } else if (definition.AllowedValues) {
        // Allowed values are compared with the node's text exactly, so case matters.
        fits = std::ranges::find(*definition.AllowedValues, node.Value) != definition.AllowedValues->end();
    } else if (definition.Null) {
        fits = node.ShortTag() == yaml::kNullTag;
    } else {
        // With no rule set, fits stays true, so this message is the only problem reported for the
        // node.
        problems.AddError(ValidationKind::General, Position::Of(node), "unsupported operation");
    }
    if (!fits) addWrongKind(node, problems);
}

void Node::checkSequence(const yaml::Node& node, const SequenceDefinition& rule,
                         ValidationErrorCollection& problems) const {
    // One child Node serves every item; an empty sequence adds no problems.
    Node item = childNode(rule.ItemType);
    for (const auto& child : node.Children) item.check(child, *item.resolved_, problems);
}

void Node::checkMapping(const yaml::Node& node, const MappingDefinition& rule,
                        ValidationErrorCollection& problems) const {
    bool skipRequired = false;
    std::vector<std::string_view> seen;
    // Children alternate key and value; a trailing key without a value is never visited because of
    // the i + 1 bound.
    for (size_t i = 0; i + 1 < node.Children.size(); i += 2) {
        const yaml::Node& key = node.Children[i];
        const yaml::Node& value = node.Children[i + 1];
        // An insert directive skips its value unchecked and turns off the required-key check,
        // since the inserted keys cannot be known here.
        if (isInsertDirective(key.Value)) {
            skipRequired = true;
            if (Context.empty()) {
                problems.AddError(ValidationKind::General, Position::Of(key),
                                  "A template expression is not allowed in this context");
            }
            continue;
        }
        ValidationErrorCollection keyProblems;
        // A key holding an expression is likewise not matched against the properties, and it also
        // turns off the required-key check.
        bool keyHasExpression = checkExpression(key, keyProblems);
        if (keyHasExpression || !keyProblems.Empty()) {
            skipRequired = true;
            problems.Append(std::move(keyProblems));
            continue;
        }
        // Duplicates are found ignoring case: "Name" after "name" is reported at the second key,
        // and that key's value is not checked.
        auto earlier = std::ranges::find_if(seen, [&](std::string_view k) { return common::EqualFold(k, key.Value); });
        if (earlier != seen.end()) {
            problems.AddError(ValidationKind::General, Position::Of(key),
                              fmt::format("'{}' is already defined", key.Value));
            continue;
        }
        seen.push_back(key.Value);

        // Listed properties are looked up by the exact key text; an unlisted key falls back to the
        // loose value type, and is unknown only when there is none.
        if (auto property = rule.Properties.find(key.Value); property != rule.Properties.end()) {
            checkAs(property->second.Type, value, problems);
        } else if (!rule.LooseValueType.empty()) {
            checkAs(rule.LooseValueType, value, problems);
        } else {
            problems.AddError(ValidationKind::UnknownProperty, Position::Of(key),
                              fmt::format("Unexpected value '{}'", key.Value));
        }
    }
    if (skipRequired) return;
    for (const auto& [name, property] : rule.Properties) {
        if (!property.Required) continue;
        // A required property counts as present when a seen key equals its name or lowercases to
        // it, so a key "RUNS-ON" satisfies a required "runs-on".
        bool present = std::ranges::any_of(seen,
                                           [&](std::string_view k) { return k == name || common::ToLower(k) == name; });
        if (!present) {
            problems.AddError(ValidationKind::MissingProperty, Position::Of(node),
                              fmt::format("Required property is missing: {}", name));
        }
    }
}

void Node::checkOneOf(const yaml::Node& node, const std::vector<std::string>& alternatives,
                      ValidationErrorCollection& problems) const {
    // Only the alternatives that take the node's kind are tried; of those
    // that fail, the one with the fewest unknown keys, then the fewest
    // problems, is the report.
    std::optional<ValidationErrorCollection> best;
    for (const auto& alternative : alternatives) {
        // Alternatives that cannot take this kind are skipped without adding problems.
        if (!takesKind(Schema->GetDefinition(alternative), node.Kind)) continue;
        ValidationErrorCollection candidate;
        checkAs(alternative, node, candidate);
        // The first alternative that passes ends the check with no problems at all.
        if (candidate.Empty()) return;
        auto rating = [](const ValidationErrorCollection& c) {
            return std::pair(unknownProperties(c), c.Errors.size());
        };
        // Ratings compare unknown keys first, then the total: (0 unknown, 3 errors) beats (1, 1),
        // and a tie keeps the earlier alternative.
        if (!best || rating(candidate) < rating(*best)) best = std::move(candidate);
    }
    // When no alternative takes the node's kind, a single wrong-kind problem is reported.
    if (!best) return addWrongKind(node, problems);
    problems.Append(std::move(*best));
}

}  // namespace quern::schema
