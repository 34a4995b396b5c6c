// What happens when a loosely typed part of a workflow (read on demand by
// the accessors of Workflow and Job) does not have the shape asked for. The
// engine ends the process: a workflow that passed the schema check never
// gets here. Tools that report problems instead replace the hook.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "common/yaml_node.h"
#include "quern/model/node_decode.h"

namespace quern::model {

// Called with the target's name, the decoding error and the node.
using DecodeFailureHook =
    std::function<void(std::string_view target, const common::Error& error, const common::yaml::Node& node)>;

// Installs hook for the whole process and gives the one it replaces; an empty
// hook restores the default, which logs "Failed to decode node %v into %T: %v"
// at fatal level (ending the process with status 1).
DecodeFailureHook SetDecodeFailureHook(DecodeFailureHook hook);

// Calls the hook.
void ReportDecodeFailure(std::string_view target, const common::Error& error, const common::yaml::Node& node);

// The node decoded as T, or nullopt after reporting the failure.
template <class T>
std::optional<T> DecodeNode(const common::yaml::Node& node, std::string_view target) {
    T value{};
    if (auto status = Decode(node, value); !status) {
        ReportDecodeFailure(target, status.error(), node);
        return std::nullopt;
    }
    return value;
}

}  // namespace quern::model
