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
    if (!text.starts_with("node") && text != "docker" && text != "composite") {
        return common::Fail(common::Errorf("the runs.using key in action.yml must be one of: [composite docker "
                                           "node<node version like 12, 16, 20, 24 or later>], got {}",
                                           text));
    }
    value_ = std::move(text);
    return {};
}

common::Status Action::UnmarshalYAML(const common::yaml::Node& input) {
    common::yaml::Node node = input;
    if (auto resolved = common::yaml::ResolveAliases(node); !resolved) return resolved;
    schema::Node root(std::string(kActionRoot), schema::GetActionSchema());
    if (auto checked = root.UnmarshalYAML(node); !checked) return common::Fail(schema::ToError(checked.error()));
    if (auto status = DecodeFields(node, *this); !status) return status;
    if (Runs.PreIf.empty()) Runs.PreIf = "always()";
    if (Runs.PostIf.empty()) Runs.PostIf = "always()";
    return {};
}

common::Result<Action> ReadAction(std::string_view text) {
    auto document = common::yaml::ParseDocument(text);
    if (!document) return common::Fail(document.error());
    Action action;
    if (auto status = action.UnmarshalYAML(*document); !status) return common::Fail(status.error());
    return action;
}

}  // namespace quern::model
