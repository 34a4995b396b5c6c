/*
 * Shared helpers for YAML decoding: ShapeError builds the position-tagged message for a node of
 * the wrong shape, Content looks through a document to its single root, and IsNull tells whether a
 * node carries no value.
 */
#include "quern/model/node_decode.h"

#include <fmt/core.h>

namespace quern::model {

using common::yaml::NodeKind;

common::Error ShapeError(const common::yaml::Node& node, std::string_view expected) {
    // A scalar shows its tag and text, a sequence or mapping only its tag, and any other kind its
    // kind name.
    std::string subject = node.Kind == NodeKind::Scalar ? fmt::format("{} `{}`", node.ShortTag(), node.Value)
                          : node.Kind == NodeKind::Sequence || node.Kind == NodeKind::Mapping
                              ? node.ShortTag()
                              : fmt::format("a {}", common::yaml::KindName(node.Kind));
    return common::Errorf("{}: cannot decode {} as {}", common::yaml::Where(node), subject, expected);
}

const common::yaml::Node& Content(const common::yaml::Node& node) {
    // A document with no children or with several is returned unchanged.
    if (node.Kind == NodeKind::Document && node.Children.size() == 1) return node.Children.front();
    return node;
}

bool IsNull(const common::yaml::Node& node) {
    // An empty document also counts as null, which lets decoders leave a field untouched for it.
    return node.Kind == NodeKind::None || (node.Kind == NodeKind::Document && node.Children.empty()) ||
           (node.Kind == NodeKind::Scalar && node.ShortTag() == common::yaml::kNullTag);
}

}  // namespace quern::model
