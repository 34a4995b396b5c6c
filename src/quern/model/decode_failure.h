// What happens when a loosely typed part of a workflow (read on demand by
// the accessors of Workflow and Job) does not have the shape asked for: the
// accessor gives its empty value and the failure is reported to a hook. A
// job is checked before it runs (Job::CheckFields), so that a job read
// from outside fails with the reason instead of running on empty values;
// the default hook logs what still gets here as an error. Nothing here ends
// the process.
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
// hook restores the default, which logs "Failed to decode node <kind> at
// <where> into <target>: <error>" at error level on the default logger.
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
