// The settings of the triggers a workflow reads itself: manual runs
// (workflow_dispatch) and calls from other workflows (workflow_call).
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/yaml_node.h"
#include "quern/model/node_decode.h"

namespace quern::model {

// One input of a manual run, keyed by its name in WorkflowDispatch::Inputs; absent keys leave
// these defaults, so Required stays false.
struct WorkflowDispatchInput {
    std::string Description;
    // Decoded as a boolean; a non-boolean value fails the whole decode.
    bool Required = false;
    std::string Default;
    std::string Type;
    // The allowed choices, decoded from a sequence; a scalar here is a shape error.
    std::vector<std::string> Options;

    static constexpr auto YAMLFields() {
        return std::make_tuple(YAMLField{"description", &WorkflowDispatchInput::Description},
                               YAMLField{"required", &WorkflowDispatchInput::Required},
                               YAMLField{"default", &WorkflowDispatchInput::Default},
                               YAMLField{"type", &WorkflowDispatchInput::Type},
                               YAMLField{"options", &WorkflowDispatchInput::Options});
    }
};

struct WorkflowDispatch {
    // Input names must be scalar keys; for a repeated name the first entry wins.
    std::map<std::string, WorkflowDispatchInput> Inputs;

    static constexpr auto YAMLFields() { return std::make_tuple(YAMLField{"inputs", &WorkflowDispatch::Inputs}); }
};

// One input of a workflow called by another, keyed by name in WorkflowCall::Inputs.
struct WorkflowCallInput {
    std::string Description;
    bool Required = false;
    // Held as the node itself, so a default of any YAML shape is kept as written rather than
    // converted to text.
    common::yaml::Node Default;
    std::string Type;

    static constexpr auto YAMLFields() {
        return std::make_tuple(YAMLField{"description", &WorkflowCallInput::Description},
                               YAMLField{"required", &WorkflowCallInput::Required},
                               YAMLField{"default", &WorkflowCallInput::Default},
                               YAMLField{"type", &WorkflowCallInput::Type});
    }
};

// One output a called workflow returns; Value is kept as text.
struct WorkflowCallOutput {
    std::string Description;
    std::string Value;

    static constexpr auto YAMLFields() {
        return std::make_tuple(YAMLField{"description", &WorkflowCallOutput::Description},
                               YAMLField{"value", &WorkflowCallOutput::Value});
    }
};

// One secret a called workflow declares; Required is false unless set.
struct WorkflowCallSecret {
    std::string Description;
    bool Required = false;

    static constexpr auto YAMLFields() {
        return std::make_tuple(YAMLField{"description", &WorkflowCallSecret::Description},
                               YAMLField{"required", &WorkflowCallSecret::Required});
    }
};

// The three maps are each keyed by name and decoded independently; an absent or null key leaves
// its map empty.
struct WorkflowCall {
    std::map<std::string, WorkflowCallInput> Inputs;
    std::map<std::string, WorkflowCallOutput> Outputs;
    std::map<std::string, WorkflowCallSecret> Secrets;

    static constexpr auto YAMLFields() {
        return std::make_tuple(YAMLField{"inputs", &WorkflowCall::Inputs}, YAMLField{"outputs", &WorkflowCall::Outputs},
                               YAMLField{"secrets", &WorkflowCall::Secrets});
    }
};

}  // namespace quern::model
