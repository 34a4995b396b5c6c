// Conversions of template tokens to and from plain values and YAML nodes,
// under the caller's switches.
#pragma once

#include "common/error.h"
#include "common/yaml_node.h"
#include "protocol/raw_value.h"
#include "protocol/template_token.h"

namespace skerrow::protocol {

struct TemplateTokenConverter {
    // Expressions and directives are written as "${{ ... }}" texts, texts
    // with "${{ }}" are read as expressions, and literal texts are escaped;
    // without it expressions and directives are errors and texts stay as
    // they are.
    bool AllowExpressions = false;
    // Mappings become maps keyed by strings (a key of another kind is an
    // error) instead of maps keyed by values.
    bool StringKeyedMaps = false;

    // The token of a plain value: a double is a number, a boolean a boolean,
    // a list a sequence, either map a mapping, a text a literal, expression
    // or "insert" directive. Fails on unclosed expressions.
    common::Result<TemplateToken> FromRawObject(const RawValue& value) const;
    // The plain value of a token; fails for null and unknown token types.
    common::Result<RawValue> ToRawObject(const TemplateToken& token) const;
    // The YAML node of a token: texts and expressions as double-quoted
    // scalars, booleans, numbers and null as plain scalars; the token's line
    // and column copied.
    common::Result<common::yaml::Node> ToYamlNode(const TemplateToken& token) const;
};

}  // namespace skerrow::protocol
