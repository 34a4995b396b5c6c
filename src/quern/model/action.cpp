/*
 * Decodes an action manifest from YAML. Aliases are resolved first, then the whole document is
 * validated against the action schema, then the fields are decoded and pre-if and post-if are
 * given defaults. Both Action::UnmarshalYAML and ReadAction go through decodeAction.
 */
#include "quern/model/action.h"

#include "common/strings.h"
#include "common/yaml_alias.h"
#include "common/yaml_parse.h"
#include "quern/schema/node.h"

namespace quern::model {

common::Status ActionRunsUsing::UnmarshalYAML(const common::yaml::Node& node) {
    std::string text;
    if (auto status = Decode(node, text); !status) return status;
    text = common::ToLower(text);
    // Any text that begins with "node" is accepted without checking a version; "Node20" becomes
    // "node20", and so does "nodejs" pass.
    if (!text.starts_with("node") && text != "docker" && text != "composite") {
        return common::Fail(
            common::Errorf("the runs.using key in action.yml must be one of: [composite docker "
                           "node<node version like 12, 16, 20, 24 or later>], got {}",
                           text));
    }
    value_ = std::move(text);
    return {};
}

namespace {

common::Status decodeAction(common::yaml::Node node, Action& out) {
    if (auto resolved = common::yaml::ResolveAliases(node); !resolved) return resolved;
    schema::Node root(std::string(kActionRoot), schema::GetActionSchema());
    // Schema validation runs before decoding, so structural errors come from the schema rather
    // than from field decoding.
    if (auto checked = root.UnmarshalYAML(node); !checked) return common::Fail(schema::ToError(checked.error()));
    if (auto status = DecodeFields(node, out); !status) return status;
    // Defaults are applied after decoding, so an explicit empty pre-if also becomes "always()".
    if (out.Runs.PreIf.empty()) out.Runs.PreIf = "always()";
    if (out.Runs.PostIf.empty()) out.Runs.PostIf = "always()";
    return {};
}

}  // namespace

common::Status Action::UnmarshalYAML(const common::yaml::Node& node) { return decodeAction(node, *this); }

common::Result<Action> ReadAction(std::string_view text) {
    auto document = common::yaml::ParseDocument(text);
    if (!document) return common::Fail(document.error());
    Action action;
    if (auto status = decodeAction(std::move(*document), action); !status) return common::Fail(status.error());
    return action;
}

}  // namespace quern::model
