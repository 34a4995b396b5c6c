// Decoding scalar nodes into values by the YAML 1.2 core schema.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/yaml_node.h"

namespace common::yaml {

// The value of a node as T: std::string (any scalar's text), bool (!!bool),
// std::int64_t (!!int: decimal, 0o octal, 0x hexadecimal) or double (!!int
// or !!float, .inf and .nan included). A document decodes as its root; a
// null and an absent node decode as the zero value. Anything else fails
// with the node's position: "line 3, column 7: cannot decode !!str `abc` as
// an integer".
template <class T>
Result<T> As(const Node& node);

template <>
Result<std::string> As<std::string>(const Node& node);
template <>
Result<bool> As<bool>(const Node& node);
template <>
Result<std::int64_t> As<std::int64_t>(const Node& node);
template <>
Result<double> As<double>(const Node& node);

}  // namespace common::yaml
