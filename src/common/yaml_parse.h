// Reading YAML text into node trees with libyaml's event parser.
#pragma once

#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/yaml_node.h"

namespace common::yaml {

// The documents of a YAML stream, each a Document node holding its root.
// Aliases stay alias nodes (see ResolveAliases). Errors name the position:
// "yaml: line 3, column 5: mapping values are not allowed in this context".
// Collections nested deeper than kMaxDepth are refused.
Result<std::vector<Node>> Parse(std::string_view text);

// The one document of text. A stream without documents fails with an error
// of kind EndOfData; a stream with more than one fails.
Result<Node> ParseDocument(std::string_view text);

}  // namespace common::yaml
