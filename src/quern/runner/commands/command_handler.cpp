// The command handler: the workflow commands a step prints on its output,
// carried out, logged with their fields (the log bridge formats command
// bodies from them) and told to the job's observer; the other lines go
// through the job's problem matchers.
#include <string>
#include <string_view>

#include "common/strings.h"
#include "quern/core/call_context.h"
#include "quern/runner/commands/command_parser.h"
#include "quern/runner/job/run_context.h"

namespace quern::runner {

namespace {

using common::log::Entry;
using common::log::FieldValue;

// The job environment variable that lets the set-env and add-path commands
// take effect. Any step's output can carry a command line (a printed file,
// a test name, a pull request's title), and these two change what every
// later process of the job runs; the environment files are the channel a
// step writes to on purpose.
constexpr std::string_view kAllowUnsecureCommands = "ACTIONS_ALLOW_UNSECURE_COMMANDS";

// The line with the command's (still escaped) data replaced by "***".
std::string withDataHidden(std::string_view line, std::string_view rawData) {
    auto end = line.find_last_not_of("\r\n") + 1;
    return std::string(line.substr(0, end - rawData.size())) + "***" + std::string(line.substr(end));
}

// The properties of an annotation command that the annotation keeps.
StringMap annotationProperties(const StringMap& properties) {
    StringMap kept;
    for (const char* key : {"file", "line", "endLine", "col", "endColumn", "title"}) {
        if (auto found = properties.find(key); found != properties.end() && !found->second.empty()) {
            kept.insert(*found);
        }
    }
    return kept;
}

}  // namespace

LineHandler RunContext::commandHandler(const common::Context& ctx) {
    return [this, ctx, logger = core::Logger(ctx), stopToken = std::string()](std::string_view line) mutable {
        auto command = tryParseRawActionCommand(line);
        if (!command) {
            matchProblems(ctx, line);
            return true;
        }
        const std::string raw(line);
        // The stop token is matched as given; command names without regard
        // to case (::ADD-MASK:: masks as ::add-mask:: does).
        if (!stopToken.empty() && command->Name != stopToken) {
            logger.WithField("command", "ignored").WithField("raw", raw).Infof("  ⚙  {}", raw);
            return false;
        }

        const auto name = common::ToLower(command->Name);
        auto arg = unescapeCommandData(command->Data);
        StringMap properties;
        for (const auto& [key, value] : command->Properties) properties[key] = unescapeCommandProperty(value);
        Observer->CommandSeen({CurrentStep, name, properties, name == "add-mask" ? "***" : arg});
        if (name == "add-mask") {
            // The value is a secret from now on: no field keeps it either.
            AddMask(arg);
            logger
                .WithFields({{"command", name},
                             {"kvPairs", FieldValue::Map(properties)},
                             {"arg", "***"},
                             {"raw", withDataHidden(line, command->Data)}})
                .Info("  ⚙  ***");
            return false;
        }
        auto entry = logger.WithFields(
            {{"command", name}, {"kvPairs", FieldValue::Map(properties)}, {"arg", arg}, {"raw", raw}});
        auto commandCtx = core::WithLogger(ctx, entry);

        if (name == "debug") {
            entry.Debugf("  💬  {}", raw);
        } else if (name == "error") {
            entry.Errorf("  ❗  {}", raw);
            annotate(ctx, AnnotationLevel::Error, arg, annotationProperties(properties));
        } else if (name == "warning") {
            entry.Warnf("  🚧  {}", raw);
            annotate(ctx, AnnotationLevel::Warning, arg, annotationProperties(properties));
        } else if (name == "notice") {
            entry.Infof("  📝  {}", raw);
            annotate(ctx, AnnotationLevel::Notice, arg, annotationProperties(properties));
        } else if (name == "set-env" || name == "add-path") {
            if (!common::EqualFold(Environment.Lookup(std::string(kAllowUnsecureCommands)), "true")) {
                entry.Errorf(
                    "  ❗  the {} command is disabled: write to the {} file instead, or set {} to true in the "
                    "job's environment to allow it",
                    name, name == "set-env" ? "GITHUB_ENV" : "GITHUB_PATH", kAllowUnsecureCommands);
            } else if (name == "set-env") {
                setEnv(commandCtx, properties, arg);
            } else {
                addPath(commandCtx, arg);
            }
        } else if (name == "set-output") {
            setOutput(commandCtx, properties, arg);
        } else if (name == "stop-commands") {
            stopToken = arg;
            entry.Infof("  ⚙  {}", raw);
        } else if (command->Name == stopToken) {
            stopToken.clear();
            entry.Infof("  ⚙  {}", raw);
        } else if (name == "save-state") {
            if (!CurrentStep.empty()) IntraActionState[CurrentStep][properties["name"]] = arg;
            entry.Infof("  💾  {}", raw);
        } else if (name == "add-matcher") {
            addMatcher(commandCtx, arg);
        } else if (name == "remove-matcher") {
            removeMatcher(commandCtx, properties["owner"]);
        } else {
            entry.Infof("  ❓  {}", raw);
        }
        return false;
    };
}

}  // namespace quern::runner
