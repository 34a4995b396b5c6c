/*
 * Derives what running a step needs from its parsed fields: display text, environment with action
 * inputs added, the shell command template and the kind of step. Type reads only Run and Uses,
 * testing the forms of Uses in a fixed order, and GetEnv builds on Environment and
 * InputVariableName.
 */
#include "quern/model/step.h"

#include "common/utf8.h"
#include "quern/model/decode_failure.h"

namespace quern::model {

using common::yaml::NodeKind;

std::string_view String(StepType type) {
    switch (type) {
    case StepType::Run: return "run";
    case StepType::Docker: return "docker";
    case StepType::LocalAction: return "local-action";
    case StepType::RemoteAction: return "remote-action";
    case StepType::LocalReusableWorkflow: return "local-reusable-workflow";
    case StepType::RemoteReusableWorkflow: return "remote-reusable-workflow";
    case StepType::Invalid: return "invalid";
    }
    return "unknown";
}

std::string Step::String() const {
    // Checked in the order Name, Uses, Run, ID; the first non-empty one wins.
    for (const std::string* text : {&Name, &Uses, &Run, &ID}) {
        if (!text->empty()) return *text;
    }
    return {};
}

std::map<std::string, std::string> Step::Environment() const {
    // An absent, null or scalar env yields an empty map, as does one that fails to decode as text
    // to text.
    if (Env.Kind != NodeKind::Mapping) return {};
    if (auto env = DecodeNode<std::map<std::string, std::string>>(Env, "map of text to text")) return *env;
    return {};
}

std::string InputVariableName(std::string_view input) {
    std::string name = "INPUT_";
    for (size_t i = 0; i < input.size();) {
        // c is only the first byte of the character; it is used only for one-byte characters, so a
        // multi-byte one becomes a single "_". Example: "ä-x" gives "INPUT__-X".
        auto rune = common::DecodeUtf8(input, i);
        char c = input[i];
        i += rune.length;
        if (rune.length == 1 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // Lower-case letters were already raised, so "node version" becomes "INPUT_NODE_VERSION".
        bool kept = rune.length == 1 && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
        name.push_back(kept ? c : '_');
    }
    return name;
}

std::map<std::string, std::string> Step::GetEnv() const {
    auto env = Environment();
    // An input whose variable name equals an env key replaces that env value.
    for (const auto& [input, value] : With) env[InputVariableName(input)] = value;
    return env;
}

std::string Step::ShellCommand() const {
    if (Shell.empty()) return "bash -e {0}";
    // With no shell at all, or bash without a WorkflowShell, the template is "bash -e {0}"; only a
    // bash set by the workflow gets the pipefail form.
    if (Shell == "bash") return WorkflowShell.empty() ? "bash -e {0}" : "bash --noprofile --norc -e -o pipefail {0}";
    if (Shell == "pwsh") return "pwsh -command . '{0}'";
    if (Shell == "python") return "python {0}";
    if (Shell == "sh") return "sh -e {0}";
    if (Shell == "cmd") return "cmd /D /E:ON /V:OFF /S /C \"CALL \"{0}\"\"";
    if (Shell == "powershell") return "powershell -command . '{0}'";
    // Any other shell text serves as its own template.
    return Shell;
}

StepType Step::Type() const {
    // Having both run and uses makes the step Invalid.
    if (!Run.empty()) return Uses.empty() ? StepType::Run : StepType::Invalid;
    if (Uses.empty()) return StepType::Invalid;
    std::string_view uses = Uses;
    if (uses.starts_with("docker://")) return StepType::Docker;
    // A path under ./.github/workflows without a .yml or .yaml ending falls through to
    // LocalAction.
    if (uses.starts_with("./.github/workflows") && (uses.ends_with(".yml") || uses.ends_with(".yaml"))) {
        return StepType::LocalReusableWorkflow;
    }
    // Example: "o/r/.github/workflows/ci.yml@main" is a remote workflow; the same text without
    // "@main" becomes a RemoteAction.
    if (!uses.starts_with("./") && uses.find(".github/workflows") != std::string_view::npos &&
        (uses.find(".yml@") != std::string_view::npos || uses.find(".yaml@") != std::string_view::npos)) {
        return StepType::RemoteReusableWorkflow;
    }
    if (uses.starts_with("./")) return StepType::LocalAction;
    return StepType::RemoteAction;
}

}  // namespace quern::model
