#include "common/yaml_alias.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace common::yaml {
namespace {

// What a resolved subtree holds: its nodes, its scalar text and how many
// collections deep it nests.
struct Extent {
    size_t nodes = 0;
    size_t bytes = 0;
    int height = 0;
};

struct Anchored {
    const Node* node = nullptr;  // in the tree being resolved; never moved
    Extent extent;
    bool open = true;  // its subtree is still being walked
};

class Resolver {
public:
    // depth: the collections that enclose node.
    Result<Extent> Resolve(Node& node, int depth) {
        if (node.Kind == NodeKind::Alias) return expand(node, depth);
        bool collection = node.Kind == NodeKind::Sequence || node.Kind == NodeKind::Mapping;
        if (collection && depth >= kMaxDepth) {
            return Fail(Errorf("{}: exceeded max depth of {}", Where(node), kMaxDepth));
        }
        bool anchored = !node.Anchor.empty() && node.Kind != NodeKind::Document;
        if (anchored) anchors_[node.Anchor] = Anchored{&node, Extent{}, true};
        Extent extent{1, node.Value.size(), 0};
        for (Node& child : node.Children) {
            auto sub = Resolve(child, collection ? depth + 1 : depth);
            if (!sub) return sub;
            extent.nodes += sub->nodes;
            extent.bytes += sub->bytes;
            extent.height = std::max(extent.height, sub->height);
        }
        if (collection) ++extent.height;
        if (anchored) {
            // A node anchored later under the same name (inside this one)
            // stays the name's target.
            Anchored& entry = anchors_[node.Anchor];
            if (entry.node == &node) entry = Anchored{&node, extent, false};
        }
        return extent;
    }

private:
    Result<Extent> expand(Node& alias, int depth) {
        auto it = anchors_.find(alias.Alias);
        if (it == anchors_.end()) return Fail(Error::Wrap(Where(alias), Error("unresolved alias node")));
        const Anchored& target = it->second;
        if (target.open) return Fail(Error::Wrap(Where(alias), Error("circular alias")));
        nodes_ += target.extent.nodes;
        bytes_ += target.extent.bytes;
        if (nodes_ > kMaxAliasNodes) {
            return Fail(Errorf("{}: alias expansion exceeds {} nodes", Where(alias), kMaxAliasNodes));
        }
        if (bytes_ > kMaxAliasBytes) {
            return Fail(Errorf("{}: alias expansion exceeds {} bytes of text", Where(alias), kMaxAliasBytes));
        }
        if (depth + target.extent.height > kMaxDepth) {
            return Fail(Errorf("{}: alias expansion exceeds max depth of {}", Where(alias), kMaxDepth));
        }
        // The target is complete and neither encloses nor follows the alias,
        // so copying it over the alias leaves every recorded target in place.
        // The copy takes the target's content and position; the anchor
        // stays with the target.
        alias = *target.node;
        alias.Anchor.clear();
        return target.extent;
    }

    std::unordered_map<std::string, Anchored> anchors_;
    size_t nodes_ = 0;  // copied in by aliases so far
    size_t bytes_ = 0;
};

}  // namespace

Status ResolveAliases(Node& node) {
    Resolver resolver;
    auto extent = resolver.Resolve(node, 0);
    if (!extent) return Fail(extent.error());
    return {};
}

}  // namespace common::yaml
