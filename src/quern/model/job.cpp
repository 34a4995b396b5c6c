#include "quern/model/job.h"

#include <re2/re2.h>

#include "quern/model/decode_failure.h"

namespace quern::model {

using common::yaml::Node;
using common::yaml::NodeKind;

namespace {

// A sequence's texts or a scalar's one text; else nothing.
std::vector<std::string> textList(const common::yaml::Node& node) {
    if (node.Kind == NodeKind::Sequence) {
        return DecodeNode<std::vector<std::string>>(node, "list of text").value_or(std::vector<std::string>{});
    }
    if (node.Kind == NodeKind::Scalar) return {node.Value};
    return {};
}

}  // namespace

std::string_view String(JobType type) {
    switch (type) {
    case JobType::Default: return "default";
    case JobType::LocalReusableWorkflow: return "local-reusable-workflow";
    case JobType::RemoteReusableWorkflow: return "remote-reusable-workflow";
    case JobType::Invalid: break;
    }
    return "unknown";
}

std::vector<std::string> Job::Needs() const { return textList(RawNeeds); }

std::vector<std::string> Job::RunsOn() const {
    if (RawRunsOn.Kind != NodeKind::Mapping) return textList(RawRunsOn);
    std::vector<std::string> labels;
    if (const auto* node = RawRunsOn.Find("labels")) labels = textList(*node);
    if (const auto* node = RawRunsOn.Find("group")) {
        if (auto group = DecodeNode<std::string>(*node, "text"); group && !group->empty()) {
            labels.push_back(std::move(*group));
        }
    }
    return labels;
}

std::map<std::string, std::string> Job::Environment() const {
    if (Env.Kind != NodeKind::Mapping) return {};
    if (auto env = DecodeNode<std::map<std::string, std::string>>(Env, "map of text to text")) return *env;
    return {};
}

std::optional<ContainerSpec> Job::Container() const {
    if (RawContainer.Kind == NodeKind::Mapping) return DecodeNode<ContainerSpec>(RawContainer, "ContainerSpec");
    if (RawContainer.Kind == NodeKind::Scalar) {
        ContainerSpec spec;
        spec.Image = RawContainer.Value;
        return spec;
    }
    return std::nullopt;
}

std::optional<std::map<std::string, std::string>> Job::Secrets() const {
    if (RawSecrets.Kind != NodeKind::Mapping) return std::nullopt;
    return DecodeNode<std::map<std::string, std::string>>(RawSecrets, "map of text to text");
}

bool Job::InheritSecrets() const { return RawSecrets.Kind == NodeKind::Scalar && RawSecrets.Value == "inherit"; }

std::optional<std::map<std::string, std::vector<common::yaml::Node>>> Job::Matrix() const {
    if (!Strategy || Strategy->RawMatrix.Kind != NodeKind::Mapping) return std::nullopt;
    return DecodeNode<std::map<std::string, std::vector<common::yaml::Node>>>(Strategy->RawMatrix,
                                                                              "map of key to list of values");
}

void Job::SetDefaults(const std::string& id) {
    if (Name.empty()) Name = id;
    if (If.Kind == NodeKind::None || (If.Kind == NodeKind::Scalar && If.Value.empty())) {
        If = Node();
        If.Kind = NodeKind::Scalar;
        If.Value = "success()";
    }
}

std::pair<JobType, std::optional<common::Error>> Job::Type() const {
    if (Uses.empty()) return {JobType::Default, std::nullopt};
    static const RE2 workflowFile(R"(\.(ya?ml)(?:$|@))");
    static const RE2 remoteWorkflow(R"(^[^.](.+?/){2,}.+\.ya?ml@)");
    static const RE2 versioned(R"(\.ya?ml@)");
    if (RE2::PartialMatch(Uses, workflowFile)) {
        // "$/" names the workflow's own repository, as "./" does.
        if (Uses.starts_with("./") || Uses.starts_with("$/")) return {JobType::LocalReusableWorkflow, std::nullopt};
        if (RE2::PartialMatch(Uses, remoteWorkflow) && RE2::PartialMatch(Uses, versioned)) {
            return {JobType::RemoteReusableWorkflow, std::nullopt};
        }
    }
    return {JobType::Invalid,
            common::Errorf("`uses` key references invalid workflow path '{}'. Must start with './' if it's a local "
                           "workflow, or must start with '<org>/<repo>/' and include an '@' if it's a remote workflow",
                           Uses)};
}

}  // namespace quern::model
