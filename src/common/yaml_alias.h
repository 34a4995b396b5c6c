// Replacing alias nodes by copies of the nodes their anchors name.
#pragma once

#include <cstddef>

#include "common/error.h"
#include "common/yaml_node.h"

namespace common::yaml {

// Bounds on what alias expansion may produce, so that a small hostile
// document (nested aliases that double at every level) fails instead of
// exhausting memory: nodes and scalar text copied in by all aliases of one
// call together.
inline constexpr size_t kMaxAliasNodes = 1'000'000;
inline constexpr size_t kMaxAliasBytes = size_t{64} << 20;

// Walks node in document order and overwrites every alias node with a copy
// of the node most recently anchored under its name (its content and
// position; the anchor itself stays with the original), so that afterwards the
// tree holds no alias nodes and an anchored node used several times appears
// as several equal subtrees. An alias whose anchor is not defined before it
// fails with "unresolved alias node"; an alias inside the node its anchor
// names fails with "circular alias"; both errors are wrapped in the alias's
// position ("line 4, column 9: circular alias"). Expansion beyond the bounds
// above or beyond kMaxDepth fails too. On failure the tree is left partly
// resolved.
Status ResolveAliases(Node& node);

}  // namespace common::yaml
