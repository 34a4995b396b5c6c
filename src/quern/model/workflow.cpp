/*
 * Turns a YAML workflow document into a Workflow and answers questions about its triggers and
 * jobs. Decoding runs in a fixed order: aliases are resolved, the whole tree is checked against
 * the plain or strict workflow schema, the fields are decoded, and then each job gets its defaults
 * from its own ID. The trigger accessors all read the kept raw "on" node, which may be a scalar, a
 * sequence or a mapping, and handle each shape separately. ReadWorkflow parses text and runs the
 * same decoding as the two UnmarshalYAML methods, which differ only in the strict flag.
 */
#include "quern/model/workflow.h"

#include <algorithm>

#include <fmt/core.h>

#include "common/yaml_alias.h"
#include "common/yaml_parse.h"
#include "quern/model/decode_failure.h"
#include "quern/schema/node.h"

namespace quern::model {
namespace {

using common::yaml::Node;
using common::yaml::NodeKind;

// Takes the node by value, so alias resolution changes only this copy. Resolution comes first so
// that the schema check and the decoder see expanded content rather than alias references. A
// schema failure returns the schema's error joined with a message pointing to the syntax
// documentation, prefixed "Strict " in strict mode, and nothing is decoded.
common::Status decodeWorkflow(Node node, Workflow& out, bool strict) {
    if (auto resolved = common::yaml::ResolveAliases(node); !resolved) return resolved;
    schema::Node root(std::string(strict ? kWorkflowRootStrict : kWorkflowRoot), schema::GetWorkflowSchema());
    if (auto checked = root.UnmarshalYAML(node); !checked) {
        return common::Fail(
            common::Error::Join({schema::ToError(checked.error()),
                                 common::Error(fmt::format(
                                     "actions YAML {}Schema Validation Error detected:\nFor more information, see: {}",
                                     strict ? "Strict " : "", kWorkflowSchemaDocumentation))}));
    }
    if (auto decoded = DecodeFields(node, out); !decoded) return decoded;
    // Defaults are applied only after every field is decoded, so each job sees its final map key
    // as its ID.
    for (auto& [id, job] : out.Jobs) job.SetDefaults(id);
    return {};
}

}  // namespace

std::vector<std::string> Workflow::On() const {
    switch (RawOn.Kind) {
    case NodeKind::Scalar: return {RawOn.Value};
    case NodeKind::Sequence:
        // A sequence that does not decode as a list of strings yields no events rather than an
        // error.
        return DecodeNode<std::vector<std::string>>(RawOn, "list of text").value_or(std::vector<std::string>{});
    case NodeKind::Mapping: {
        std::vector<std::string> events;
        // Mapping children alternate key and value, so every even index is an event name. For
        // children [push, {...}, pull_request, {...}] this gives push and pull_request, and the i
        // + 1 bound drops a trailing key that has no value.
        for (size_t i = 0; i + 1 < RawOn.Children.size(); i += 2) events.push_back(RawOn.Children[i].Value);
        return events;
    }
    default: return {};
    }
}

std::optional<Node> Workflow::OnEvent(std::string_view event) const {
    if (RawOn.Kind != NodeKind::Mapping) return std::nullopt;
    // Returns a copy of the event's settings node; a scalar or a sequence of triggers has no
    // per-event settings.
    if (const Node* settings = RawOn.Find(event)) return *settings;
    return std::nullopt;
}

std::optional<WorkflowDispatch> Workflow::WorkflowDispatchConfig() const {
    constexpr std::string_view kEvent = "workflow_dispatch";
    switch (RawOn.Kind) {
    case NodeKind::Scalar:
        // Named without settings, the trigger gets a default-constructed WorkflowDispatch.
        if (RawOn.Value == kEvent) return WorkflowDispatch{};
        return std::nullopt;
    case NodeKind::Sequence:
        if (std::ranges::any_of(RawOn.Children, [&](const Node& n) { return n.Value == kEvent; })) {
            return WorkflowDispatch{};
        }
        return std::nullopt;
    case NodeKind::Mapping:
        if (const Node* settings = RawOn.Find(kEvent))
            return DecodeNode<WorkflowDispatch>(*settings, "WorkflowDispatch");
        return std::nullopt;
    default: return std::nullopt;
    }
}

WorkflowCall Workflow::WorkflowCallConfig() const {
    if (RawOn.Kind != NodeKind::Mapping) return {};
    const Node* settings = RawOn.Find("workflow_call");
    if (settings == nullptr) return {};
    // Missing settings and settings that fail to decode both give an empty WorkflowCall, so
    // callers cannot tell them apart.
    return DecodeNode<WorkflowCall>(*settings, "WorkflowCall").value_or(WorkflowCall{});
}

const Job* Workflow::GetJob(const std::string& id) const {
    auto it = Jobs.find(id);
    // The pointer refers into Jobs and stays valid only while the map is not changed.
    return it != Jobs.end() ? &it->second : nullptr;
}

std::vector<std::string> Workflow::GetJobIDs() const {
    std::vector<std::string> ids;
    ids.reserve(Jobs.size());
    // IDs come out sorted, because Jobs is a std::map.
    for (const auto& [id, job] : Jobs) ids.push_back(id);
    return ids;
}

common::Status Workflow::UnmarshalYAML(const Node& node) { return decodeWorkflow(node, *this, false); }

common::Status WorkflowStrict::UnmarshalYAML(const Node& node) { return decodeWorkflow(node, *this, true); }

common::Result<Workflow> ReadWorkflow(std::string_view text, bool strict) {
    auto document = common::yaml::ParseDocument(text);
    // A parse failure is passed on unwrapped.
    if (!document) return common::Fail(document.error());
    // The same steps as UnmarshalYAML, on the document itself rather than a
    // copy.
    Workflow workflow;
    if (auto status = decodeWorkflow(std::move(*document), workflow, strict); !status) {
        return common::Fail(status.error());
    }
    return workflow;
}

}  // namespace quern::model
