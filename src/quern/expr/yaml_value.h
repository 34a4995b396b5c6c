// Values and YAML nodes: a node's value by the YAML core schema, and the
// node a value is written as.
#pragma once

#include "common/error.h"
#include "common/yaml_node.h"
#include "quern/expr/value.h"

namespace quern::expr {

// Scalars by their resolved tag (null, boolean, integer or float as a
// number, else text), sequences as arrays, mappings as objects keyed by the
// keys' text. A document is its root; an alias fails.
common::Result<Value> FromYAMLNode(const common::yaml::Node& node);

// A scalar for a primitive (a text always stays a text), a sequence for an
// array, a mapping with its keys in order for an object.
common::yaml::Node ToYAMLNode(const Value& value);

}  // namespace quern::expr
