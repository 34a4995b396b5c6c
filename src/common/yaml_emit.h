// Writing node trees as YAML text with libyaml's emitter.
#pragma once

#include <string>

#include "common/error.h"
#include "common/yaml_node.h"

namespace common::yaml {

// The YAML text of node: one document (a Document node's root, or node
// itself), block collections indented by two blanks, lines never folded,
// UTF-8 unescaped. Styles, written tags, anchors and aliases are kept where
// the emitter can keep them; reading the text back gives the same kinds,
// values and tags. An untagged scalar whose plain text would read as another
// type (a quoted "123") keeps its type through quoting or an explicit tag.
// Fails for absent nodes, mappings with a key but no value, documents
// inside nodes, trees deeper than kMaxDepth and text that is not UTF-8.
Result<std::string> Emit(const Node& node);

}  // namespace common::yaml
