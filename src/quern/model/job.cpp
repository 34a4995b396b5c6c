/*
 * Gives typed views of a job's raw YAML nodes, decoding them each time they are asked for. Most
 * accessors go through DecodeNode, which reports a failure and yields an empty value, while RunsOn
 * and Matrix return the failure as an error. CheckFields runs the same decodes under the same
 * node-kind guards ahead of time and collects each failure as a FieldProblem. runsOnLabels serves
 * both RunsOn and CheckFields, so the two judge runs-on alike.
 */
#include "quern/model/job.h"

#include <fmt/core.h>
#include <re2/re2.h>

#include "quern/model/decode_failure.h"

namespace quern::model {

using common::yaml::Node;
using common::yaml::NodeKind;

namespace {

using TextList = std::vector<std::string>;
using TextMap = std::map<std::string, std::string>;

// What the on-demand parts decode as, in the words of decode failures.
constexpr std::string_view kTextShape = "text";
constexpr std::string_view kTextListShape = "list of text";
constexpr std::string_view kTextMapShape = "map of text to text";
constexpr std::string_view kContainerShape = "ContainerSpec";
constexpr std::string_view kMatrixShape = "map of key to list of values";

// Adds the problem of node when it does not decode as T.
template <class T>
void checkShape(const Node& node, std::string part, std::string_view shape, std::vector<FieldProblem>& problems) {
    // Decodes into a throwaway value only to learn whether the shape fits.
    T value{};
    if (auto status = Decode(node, value); !status) {
        problems.push_back(FieldProblem{std::move(part), std::string(shape), status.error()});
    }
}

// The labels of runs-on, or its problems.
std::vector<std::string> runsOnLabels(const Node& runsOn, std::vector<FieldProblem>& problems) {
    // A scalar is one label, even when its text is empty.
    if (runsOn.Kind == NodeKind::Scalar) return {runsOn.Value};
    TextList labels;
    const Node* list = runsOn.Kind == NodeKind::Sequence ? &runsOn : nullptr;
    // For a mapping the list comes from "labels", itself a scalar or a sequence; without that key
    // only the group can give a label.
    if (runsOn.Kind == NodeKind::Mapping) list = runsOn.Find("labels");
    if (list != nullptr && list->Kind == NodeKind::Scalar) labels.push_back(list->Value);
    if (list != nullptr && list->Kind == NodeKind::Sequence) {
        if (auto status = Decode(*list, labels); !status) {
            // The part name says whether the sequence was runs-on itself or its labels key.
            problems.push_back(FieldProblem{list == &runsOn ? "runs-on" : "the labels of runs-on",
                                            std::string(kTextListShape), status.error()});
        }
    }
    // A non-empty group is added after the labels: labels [a, b] with group g give [a, b, g]. A
    // node of any other kind, such as an absent runs-on, gives no labels.
    if (const Node* group = runsOn.Kind == NodeKind::Mapping ? runsOn.Find("group") : nullptr) {
        std::string name;
        if (auto status = Decode(*group, name); !status) {
            problems.push_back(FieldProblem{"the group of runs-on", std::string(kTextShape), status.error()});
        } else if (!name.empty()) {
            labels.push_back(std::move(name));
        }
    }
    return labels;
}

// A sequence's texts or a scalar's one text; else nothing.
std::vector<std::string> textList(const common::yaml::Node& node) {
    if (node.Kind == NodeKind::Sequence) {
        // A failed decode is reported by DecodeNode and reads as no entries.
        return DecodeNode<TextList>(node, kTextListShape).value_or(TextList{});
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
    // Invalid falls through to the shared "unknown" text.
    case JobType::Invalid: break;
    }
    return "unknown";
}

std::vector<std::string> Job::Needs() const { return textList(RawNeeds); }

common::Error FieldProblem::Error() const { return common::Errorf("cannot read {} as {}: {}", Part, Shape, Cause); }

common::Result<std::vector<std::string>> Job::RunsOn() const {
    std::vector<FieldProblem> problems;
    auto labels = runsOnLabels(RawRunsOn, problems);
    // Only the first problem becomes the error.
    if (!problems.empty()) return common::Fail(problems.front().Error());
    return labels;
}

std::map<std::string, std::string> Job::Environment() const {
    // A non-mapping env is never decoded, so it reports no failure.
    if (Env.Kind != NodeKind::Mapping) return {};
    if (auto env = DecodeNode<TextMap>(Env, kTextMapShape)) return *env;
    return {};
}

std::optional<ContainerSpec> Job::Container() const {
    // A mapping that fails to decode is reported and gives none, the same result as an absent
    // container.
    if (RawContainer.Kind == NodeKind::Mapping) return DecodeNode<ContainerSpec>(RawContainer, kContainerShape);
    if (RawContainer.Kind == NodeKind::Scalar) {
        ContainerSpec spec;
        spec.Image = RawContainer.Value;
        return spec;
    }
    return std::nullopt;
}

std::optional<std::map<std::string, std::string>> Job::Secrets() const {
    if (RawSecrets.Kind != NodeKind::Mapping) return std::nullopt;
    return DecodeNode<TextMap>(RawSecrets, kTextMapShape);
}

bool Job::InheritSecrets() const { return RawSecrets.Kind == NodeKind::Scalar && RawSecrets.Value == "inherit"; }

common::Result<std::optional<std::map<std::string, std::vector<common::yaml::Node>>>> Job::Matrix() const {
    // No strategy, or a matrix that is not a mapping, is success with no matrix; a mapping that
    // fails to decode is an error instead.
    if (!Strategy || Strategy->RawMatrix.Kind != NodeKind::Mapping) return std::nullopt;
    std::map<std::string, std::vector<common::yaml::Node>> matrix;
    if (auto status = Decode(Strategy->RawMatrix, matrix); !status) {
        return common::Fail(FieldProblem{std::string(kMatrixPart), std::string(kMatrixShape), status.error()}.Error());
    }
    return matrix;
}

std::vector<FieldProblem> Job::CheckFields() const {
    std::vector<FieldProblem> problems;
    // Each guard mirrors its accessor, so only node kinds the accessor would decode are checked: a
    // mapping under needs, which Needs() reads as empty, yields no problem.
    if (RawNeeds.Kind == NodeKind::Sequence) checkShape<TextList>(RawNeeds, "needs", kTextListShape, problems);
    (void)runsOnLabels(RawRunsOn, problems);
    if (Env.Kind == NodeKind::Mapping) checkShape<TextMap>(Env, "env", kTextMapShape, problems);
    if (RawContainer.Kind == NodeKind::Mapping) {
        checkShape<ContainerSpec>(RawContainer, "container", kContainerShape, problems);
    }
    if (RawSecrets.Kind == NodeKind::Mapping) checkShape<TextMap>(RawSecrets, "secrets", kTextMapShape, problems);
    if (Strategy && Strategy->RawMatrix.Kind == NodeKind::Mapping) {
        checkShape<std::map<std::string, std::vector<Node>>>(Strategy->RawMatrix, std::string(kMatrixPart),
                                                             kMatrixShape, problems);
    }
    // Steps whose env is not a mapping are skipped; each problem names its step by the step's
    // String().
    for (const auto& step : Steps) {
        if (step.Env.Kind != NodeKind::Mapping) continue;
        checkShape<TextMap>(step.Env, fmt::format("the env of step '{}'", step.String()), kTextMapShape, problems);
    }
    return problems;
}

void Job::SetDefaults(const std::string& id) {
    if (Name.empty()) Name = id;
    // An absent if and an empty one both become a new scalar node "success()", replacing the old
    // node entirely.
    if (If.Kind == NodeKind::None || (If.Kind == NodeKind::Scalar && If.Value.empty())) {
        If = Node();
        If.Kind = NodeKind::Scalar;
        If.Value = "success()";
    }
}

std::pair<JobType, std::optional<common::Error>> Job::Type() const {
    // No uses means a job with its own steps.
    if (Uses.empty()) return {JobType::Default, std::nullopt};
    // workflowFile needs ".yml" or ".yaml" at the end or before "@"; remoteWorkflow needs a first
    // character other than '.', at least two "segment/" parts and a versioned workflow file.
    static const RE2 workflowFile(R"(\.(ya?ml)(?:$|@))");
    static const RE2 remoteWorkflow(R"(^[^.](.+?/){2,}.+\.ya?ml@)");
    static const RE2 versioned(R"(\.ya?ml@)");
    if (RE2::PartialMatch(Uses, workflowFile)) {
        // "$/" names the workflow's own repository, as "./" does.
        if (Uses.starts_with("./") || Uses.starts_with("$/")) return {JobType::LocalReusableWorkflow, std::nullopt};
        // So "owner/repo/.github/workflows/ci.yml@v1" is remote, while the same path without
        // "@v1", or "owner/ci.yml@v1", is Invalid.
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
