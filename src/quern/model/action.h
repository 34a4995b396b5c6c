// An action's manifest (action.yml or action.yaml): its inputs, outputs and
// how it runs.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/error.h"
#include "common/yaml_node.h"
#include "quern/model/node_decode.h"
#include "quern/model/step.h"

namespace quern::model {

// How an action runs, always in lower case: "node<version>", "docker" or
// "composite".
class ActionRunsUsing {
public:
    ActionRunsUsing() = default;

    const std::string& Value() const { return value_; }
    bool IsNode() const { return value_.starts_with("node"); }
    bool IsDocker() const { return value_ == "docker"; }
    bool IsComposite() const { return value_ == "composite"; }

    // Reads the text in lower case; any other kind fails with "the runs.using
    // key in action.yml must be one of: [composite docker node<node version
    // like 12, 16, 20, 24 or later>], got %s".
    common::Status UnmarshalYAML(const common::yaml::Node& node);

private:
    std::string value_;
};

struct ActionRuns {
    ActionRunsUsing Using;
    std::map<std::string, std::string> Env;
    std::string Main;
    std::string Pre;
    std::string PreIf;  // "always()" when the manifest has none
    std::string Post;
    std::string PostIf;  // "always()" when the manifest has none
    std::string Image;
    std::string PreEntrypoint;
    std::string Entrypoint;
    std::string PostEntrypoint;
    std::vector<std::string> Args;
    std::vector<Step> Steps;

    static constexpr auto YAMLFields() {
        return std::make_tuple(YAMLField{"using", &ActionRuns::Using}, YAMLField{"env", &ActionRuns::Env},
                               YAMLField{"main", &ActionRuns::Main}, YAMLField{"pre", &ActionRuns::Pre},
                               YAMLField{"pre-if", &ActionRuns::PreIf}, YAMLField{"post", &ActionRuns::Post},
                               YAMLField{"post-if", &ActionRuns::PostIf}, YAMLField{"image", &ActionRuns::Image},
                               YAMLField{"pre-entrypoint", &ActionRuns::PreEntrypoint},
                               YAMLField{"entrypoint", &ActionRuns::Entrypoint},
                               YAMLField{"post-entrypoint", &ActionRuns::PostEntrypoint},
                               YAMLField{"args", &ActionRuns::Args}, YAMLField{"steps", &ActionRuns::Steps});
    }
};

struct ActionInput {
    std::string Description;
    bool Required = false;
    std::string Default;  // may hold expressions

    static constexpr auto YAMLFields() {
        return std::make_tuple(YAMLField{"description", &ActionInput::Description},
                               YAMLField{"required", &ActionInput::Required},
                               YAMLField{"default", &ActionInput::Default});
    }
};

struct ActionOutput {
    std::string Description;
    std::string Value;

    static constexpr auto YAMLFields() {
        return std::make_tuple(YAMLField{"description", &ActionOutput::Description},
                               YAMLField{"value", &ActionOutput::Value});
    }
};

struct ActionBranding {
    std::string Color;
    std::string Icon;

    static constexpr auto YAMLFields() {
        return std::make_tuple(YAMLField{"color", &ActionBranding::Color}, YAMLField{"icon", &ActionBranding::Icon});
    }
};

struct Action {
    std::string Name;
    std::string Author;
    std::string Description;
    std::map<std::string, ActionInput> Inputs;
    std::map<std::string, ActionOutput> Outputs;
    ActionRuns Runs;
    ActionBranding Branding;

    // Resolves aliases, checks the document against "action-root", decodes
    // it and fills in the default pre-if and post-if.
    common::Status UnmarshalYAML(const common::yaml::Node& node);

    static constexpr auto YAMLFields() {
        return std::make_tuple(YAMLField{"name", &Action::Name}, YAMLField{"author", &Action::Author},
                               YAMLField{"description", &Action::Description}, YAMLField{"inputs", &Action::Inputs},
                               YAMLField{"outputs", &Action::Outputs}, YAMLField{"runs", &Action::Runs},
                               YAMLField{"branding", &Action::Branding});
    }
};

// The schema definition a manifest is checked against.
inline constexpr std::string_view kActionRoot = "action-root";

// Reads one YAML document as an action manifest.
common::Result<Action> ReadAction(std::string_view text);

}  // namespace quern::model
