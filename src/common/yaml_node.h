// The YAML node tree that every reader of workflow files and action
// manifests works on: kind, style, tag, value, anchor, alias target,
// children and the position users see. Nodes are plain values: copying a
// node copies its whole subtree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common::yaml {

enum class NodeKind {
    None,  // absent: a node that was never set
    Document,
    Sequence,
    Mapping,
    Scalar,
    Alias,
};

enum class NodeStyle {
    Default,  // the writer chooses; a collection is written as a block
    Plain,
    SingleQuoted,
    DoubleQuoted,
    Literal,
    Folded,
    Flow,   // a collection in [ ] or { }
    Block,  // a collection written with indentation
};

// The deepest nesting of collections a tree may have, read or expanded:
// deeper trees are refused rather than walked recursively.
inline constexpr int kMaxDepth = 1000;

// "document", "sequence", "mapping", "scalar", "alias"; "unknown" otherwise.
std::string_view KindName(NodeKind kind);

// The tags of the YAML 1.2 core schema, in short form.
inline constexpr std::string_view kNullTag = "!!null";
inline constexpr std::string_view kBoolTag = "!!bool";
inline constexpr std::string_view kIntTag = "!!int";
inline constexpr std::string_view kFloatTag = "!!float";
inline constexpr std::string_view kStrTag = "!!str";
inline constexpr std::string_view kSeqTag = "!!seq";
inline constexpr std::string_view kMapTag = "!!map";

// "!!str" for "tag:yaml.org,2002:str"; any other tag unchanged.
std::string ShortenTag(std::string_view tag);
// "tag:yaml.org,2002:str" for "!!str"; any other tag unchanged.
std::string ExpandTag(std::string_view tag);

// The core schema's tag for a plain scalar with this text: !!null, !!bool,
// !!int, !!float or !!str.
std::string_view PlainScalarTag(std::string_view value);

struct Node {
    NodeKind Kind = NodeKind::None;
    NodeStyle Style = NodeStyle::Default;
    std::string Tag;     // as written ("!!str", "!custom"), or empty
    std::string Value;   // the text of a scalar
    std::string Anchor;  // the anchor defined on this node, or empty
    std::string Alias;   // for an alias node: the anchor name it refers to
    // A document holds its root node; a mapping alternates key and value.
    std::vector<Node> Children;
    // 1-based, columns in characters; 0 for a node that was built, not read.
    int Line = 0;
    int Column = 0;

    // The value under a scalar key equal to key in a mapping node; nullptr
    // when absent or when this is no mapping. The first such key wins.
    const Node* Find(std::string_view key) const;
    Node* Find(std::string_view key);

    // The node's tag in short form: the written tag, else for a scalar the
    // core schema's resolution (quoted and block scalars are !!str), !!seq or
    // !!map for collections, and empty for documents, aliases and None.
    std::string ShortTag() const;
    // ShortTag() in long form ("tag:yaml.org,2002:int").
    std::string LongTag() const;

    // Every field equal, positions included.
    bool operator==(const Node&) const = default;
};

// "line 3, column 7": where the node starts, as messages name it.
std::string Where(const Node& node);

}  // namespace common::yaml
