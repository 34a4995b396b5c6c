/*
 * Converts template tokens into plain value trees and YAML nodes, and plain values back into
 * tokens. A private Converter holds the switches and recurses with a depth count, failing once the
 * count reaches kMaxValueDepth. Expressions travel as "${{...}}" text. On the way in, the
 * expression rewriter parses each text into an expression, an insert directive or a literal. On
 * the way out, literal texts are escaped. StringKeyedMaps chooses between string-keyed maps and
 * ordered pairs for mappings. AllowExpressions decides whether expressions and directives may be
 * converted at all.
 */
#include "protocol/template_token_converter.h"

#include "common/strings.h"
#include "exprsyntax/expression_rewrite.h"

namespace skerrow::protocol {

namespace {

// All three walks share this error, so each of them reports the same limit.
common::Error tooDeep() { return common::Errorf("value is nested deeper than {} levels", kMaxValueDepth); }

common::Error unexpectedType(std::int32_t type) { return common::Errorf("unexpected TemplateToken type: {}", type); }

// "${{text}}" for an expression or directive where expressions are allowed.
common::Result<std::string> expressionText(const TemplateToken& token, bool allowed) {
    // Any type other than a basic expression is handled as an insert directive; only those two
    // types reach this function.
    if (token.Type == TemplateToken::kBasicExpression) {
        if (!allowed) return common::Fail(common::Errorf("expressions are not allowed: {}", token.Expr.value_or("")));
        // For example, Expr "github.sha" gives "${{github.sha}}" with no spaces added, and an
        // absent Expr gives "${{}}".
        return "${{" + token.Expr.value_or("") + "}}";
    }
    if (!allowed) return common::Fail(common::Errorf("directives are not allowed: {}", token.Directive.value_or("")));
    return "${{" + token.Directive.value_or("") + "}}";
}

// A number as YAML writes it: "3", "1.5", "1e+06", ".inf", ".nan".
std::string yamlNumber(double value) {
    // Only the three special spellings are remapped to YAML's; any other FormatFloat text passes
    // through unchanged.
    auto text = common::FormatFloat(value);
    if (text == "NaN") return ".nan";
    if (text == "+Inf") return ".inf";
    if (text == "-Inf") return "-.inf";
    return text;
}

// Keeps a reference to its switches, so it must not outlive the TemplateTokenConverter it was
// built from; each public call builds one on the stack.
class Converter {
public:
    explicit Converter(const TemplateTokenConverter& switches) : switches_(switches) {}

    common::Result<TemplateToken> fromRaw(const RawValue& value, int depth) const {
        // Depth 0 is the root, so the first node found at depth 256 fails.
        if (depth >= kMaxValueDepth) return common::Fail(tooDeep());
        TemplateToken token;
        // Null is rejected rather than turned into a null token; the message then ends in "<nil>".
        if (value.IsNull()) {
            return common::Fail(common::Errorf("unexpected TemplateToken type: {}", value.String()));
        } else if (const auto* number = value.Get<double>()) {
            token.Type = TemplateToken::kNumber;
            token.Num = *number;
        } else if (const auto* boolean = value.Get<bool>()) {
            token.Type = TemplateToken::kBoolean;
            token.Bool = *boolean;
        } else if (const auto* text = value.Get<std::string>()) {
            // Texts return directly because they may become expressions rather than literals.
            return fromText(*text);
        } else if (const auto* list = value.Get<RawValue::List>()) {
            token.Type = TemplateToken::kSequence;
            auto& seq = token.Seq.emplace();
            seq.reserve(list->size());
            for (const auto& item : *list) {
                auto converted = fromRaw(item, depth + 1);
                if (!converted) return converted;
                seq.push_back(std::move(*converted));
            }
        } else if (const auto* map = value.Get<RawValue::StringMap>()) {
            token.Type = TemplateToken::kMapping;
            auto& entries = token.Map.emplace();
            entries.reserve(map->size());
            // std::map yields its keys in sorted order, so the entries come out sorted, not in the
            // order the map was filled.
            for (const auto& [key, item] : *map) {
                auto status = addEntry(entries, key, item, depth);
                if (!status) return common::Fail(status.error());
            }
        } else if (const auto* pairs = value.Get<RawValue::Pairs>()) {
            token.Type = TemplateToken::kMapping;
            auto& entries = token.Map.emplace();
            entries.reserve(pairs->size());
            // Pairs keep their order, and repeated keys become repeated entries.
            for (const auto& pair : *pairs) {
                auto status = addEntry(entries, pair.Key, pair.Value, depth);
                if (!status) return common::Fail(status.error());
            }
        }
        return token;
    }

    common::Result<RawValue> toRaw(const TemplateToken& token, int depth) const {
        if (depth >= kMaxValueDepth) return common::Fail(tooDeep());
        switch (token.Type) {
        // When expressions are allowed, literals are escaped so that a "${{" inside them stays
        // literal.
        case TemplateToken::kStringLiteral: return literal(token);
        case TemplateToken::kSequence: {
            RawValue::List list;
            // A sequence token without Seq gives an empty list rather than an error.
            if (token.Seq) {
                list.reserve(token.Seq->size());
                for (const auto& item : *token.Seq) {
                    auto converted = toRaw(item, depth + 1);
                    if (!converted) return converted;
                    list.push_back(std::move(*converted));
                }
            }
            return list;
        }
        case TemplateToken::kMapping:
            return switches_.StringKeyedMaps ? toStringMap(token, depth) : toPairs(token, depth);
        case TemplateToken::kBasicExpression:
        case TemplateToken::kInsertDirective: {
            auto text = expressionText(token, switches_.AllowExpressions);
            if (!text) return common::Fail(text.error());
            return std::move(*text);
        }
        // A boolean or number token that lacks its field reads as false or 0.
        case TemplateToken::kBoolean: return token.Bool.value_or(false);
        case TemplateToken::kNumber: return token.Num.value_or(0);
        // Null tokens fail here like unknown types do, which matches fromRaw refusing null.
        default: return common::Fail(unexpectedType(token.Type));
        }
    }

    common::Result<common::yaml::Node> toYaml(const TemplateToken& token, int depth) const {
        if (depth >= kMaxValueDepth) return common::Fail(tooDeep());
        common::yaml::Node node;
        // Missing positions become 0.
        node.Line = token.Line.value_or(0);
        node.Column = token.Column.value_or(0);
        switch (token.Type) {
        case TemplateToken::kStringLiteral:
            node.Kind = common::yaml::NodeKind::Scalar;
            // Double-quoted scalars stay strings in YAML even when their text looks like a number
            // or a boolean.
            node.Style = common::yaml::NodeStyle::DoubleQuoted;
            node.Value = literal(token);
            return node;
        case TemplateToken::kSequence:
            node.Kind = common::yaml::NodeKind::Sequence;
            if (token.Seq) {
                node.Children.reserve(token.Seq->size());
                for (const auto& item : *token.Seq) {
                    auto converted = toYaml(item, depth + 1);
                    if (!converted) return converted;
                    node.Children.push_back(std::move(*converted));
                }
            }
            return node;
        case TemplateToken::kMapping:
            node.Kind = common::yaml::NodeKind::Mapping;
            if (token.Map) {
                // A YAML mapping lists key and value children alternately, which gives two
                // children per entry.
                node.Children.reserve(2 * token.Map->size());
                for (const auto& entry : *token.Map) {
                    for (const auto* part : {&entry.Key, &entry.Value}) {
                        auto converted = toYaml(*part, depth + 1);
                        if (!converted) return converted;
                        node.Children.push_back(std::move(*converted));
                    }
                }
            }
            return node;
        case TemplateToken::kBasicExpression:
        case TemplateToken::kInsertDirective: {
            auto text = expressionText(token, switches_.AllowExpressions);
            if (!text) return common::Fail(text.error());
            node.Kind = common::yaml::NodeKind::Scalar;
            node.Style = common::yaml::NodeStyle::DoubleQuoted;
            node.Value = std::move(*text);
            return node;
        }
        case TemplateToken::kBoolean:
        case TemplateToken::kNumber:
        case TemplateToken::kNull:
            node.Kind = common::yaml::NodeKind::Scalar;
            node.Style = common::yaml::NodeStyle::Plain;
            // For example, Num 1e6 becomes "1e+06" and a missing Bool becomes "false".
            node.Value = token.Type == TemplateToken::kBoolean  ? (token.Bool.value_or(false) ? "true" : "false")
                         : token.Type == TemplateToken::kNumber ? yamlNumber(token.Num.value_or(0))
                                                                : "null";
            return node;
        default: return common::Fail(unexpectedType(token.Type));
        }
    }

private:
    common::Result<TemplateToken> fromText(const std::string& text) const {
        TemplateToken token;
        if (switches_.AllowExpressions) {
            // When the text is not an expression, Rewritten is false and the text stays a literal.
            auto rewritten = exprsyntax::rewriteSubExpression(text, false);
            if (!rewritten) return common::Fail(rewritten.error());
            if (rewritten->Rewritten) {
                // A rewritten text of exactly "insert" becomes an insert directive; any other
                // rewritten text becomes a basic expression.
                if (rewritten->Text == "insert") {
                    token.Type = TemplateToken::kInsertDirective;
                    token.Directive = std::move(rewritten->Text);
                } else {
                    token.Type = TemplateToken::kBasicExpression;
                    token.Expr = std::move(rewritten->Text);
                }
                return token;
            }
        }
        // Without AllowExpressions every text is a literal, even one that contains "${{".
        token.Type = TemplateToken::kStringLiteral;
        token.Lit = text;
        return token;
    }

    common::Status addEntry(std::vector<MapEntry>& entries, const RawValue& key, const RawValue& value,
                            int depth) const {
        // The key and the value each go one level deeper than the map itself.
        auto keyToken = fromRaw(key, depth + 1);
        if (!keyToken) return common::Fail(keyToken.error());
        auto valueToken = fromRaw(value, depth + 1);
        if (!valueToken) return common::Fail(valueToken.error());
        entries.push_back(MapEntry{std::move(*keyToken), std::move(*valueToken)});
        return {};
    }

    std::string literal(const TemplateToken& token) const {
        // An absent Lit reads as an empty string.
        const std::string& text = token.Lit ? *token.Lit : std::string();
        // escapeExpression makes the text evaluate back to itself; when expressions are not
        // allowed, the text is returned as it is.
        return switches_.AllowExpressions ? exprsyntax::escapeExpression(text) : text;
    }

    common::Result<RawValue> toStringMap(const TemplateToken& token, int depth) const {
        RawValue::StringMap map;
        if (!token.Map) return map;
        for (const auto& entry : *token.Map) {
            auto key = toRaw(entry.Key, depth + 1);
            if (!key) return key;
            // The converted key must be a string. An expression key passes because it converts to
            // "${{...}}" text, while a number or boolean key fails.
            const auto* text = key->Get<std::string>();
            if (text == nullptr) return common::Fail(common::Errorf("unexpected key type {}", key->String()));
            auto value = toRaw(entry.Value, depth + 1);
            if (!value) return value;
            // insert_or_assign lets a later repeated key replace the earlier value; for example,
            // keys a, a with values 1, 2 give {a: 2}.
            map.insert_or_assign(*text, std::move(*value));
        }
        return map;
    }

    common::Result<RawValue> toPairs(const TemplateToken& token, int depth) const {
        RawValue::Pairs pairs;
        // A mapping token without Map gives an empty pair list.
        if (!token.Map) return pairs;
        pairs.reserve(token.Map->size());
        for (const auto& entry : *token.Map) {
            auto key = toRaw(entry.Key, depth + 1);
            if (!key) return key;
            auto value = toRaw(entry.Value, depth + 1);
            if (!value) return value;
            pairs.push_back(RawPair{std::move(*key), std::move(*value)});
        }
        return pairs;
    }

    const TemplateTokenConverter& switches_;
};

}  // namespace

common::Result<TemplateToken> TemplateTokenConverter::FromRawObject(const RawValue& value) const {
    // Each call starts at depth 0 with a fresh Converter bound to these switches.
    return Converter(*this).fromRaw(value, 0);
}

common::Result<RawValue> TemplateTokenConverter::ToRawObject(const TemplateToken& token) const {
    return Converter(*this).toRaw(token, 0);
}

common::Result<common::yaml::Node> TemplateTokenConverter::ToYamlNode(const TemplateToken& token) const {
    return Converter(*this).toYaml(token, 0);
}

}  // namespace skerrow::protocol
