// The add-matcher and remove-matcher commands, and the problem matchers at
// work on the job's output.
#include "common/strings.h"
#include "quern/core/call_context.h"
#include "quern/runner/commands/problem_matcher.h"
#include "quern/runner/job/run_context.h"
#include "quern/runner/step/container_file.h"

namespace quern::runner {

// A relative path is joined to the workdir as the container sees it. Every failure is only logged,
// and the registered matchers stay as they were, because nothing is added until the whole file
// parses.
void RunContext::addMatcher(const common::Context& ctx, const std::string& path) {
    auto& root = Root();
    auto logger = core::Logger(ctx);
    if (!root.JobContainer) {
        logger.Errorf("  ❗  add-matcher {}: the job has no execution environment", path);
        return;
    }
    std::string file = path;
    if (!file.starts_with('/')) file = root.JobContainer->ToContainerPath(root.Config->Workdir) + "/" + file;
    auto text = readContainerFile(ctx, *root.JobContainer, file);
    if (!text) {
        logger.Errorf("  ❗  add-matcher {}: cannot read the file: {}", path, text.error());
        return;
    }
    auto configs = ParseProblemMatchers(*text);
    if (!configs) {
        logger.Errorf("  ❗  add-matcher {}: {}", path, configs.error());
        return;
    }
    std::vector<std::string> owners;
    for (const auto& config : *configs) owners.push_back(config.Owner);
    // The matchers are created on first use on the root context, so every context shares them. Add
    // replaces a registered matcher of the same owner.
    if (!root.Matchers) root.Matchers = std::make_shared<ProblemMatchers>();
    root.Matchers->Add(std::move(*configs));
    logger.Infof("  ⚙  add-matcher {}: {}", path, common::FormatList(owners));
}

// An unknown owner and having no matchers at all both just log "no such matcher".
void RunContext::removeMatcher(const common::Context& ctx, const std::string& owner) {
    auto& root = Root();
    if (!root.Matchers || !root.Matchers->Remove(owner)) {
        core::Logger(ctx).Infof("  ⚙  remove-matcher {}: no such matcher", owner);
        return;
    }
    core::Logger(ctx).Infof("  ⚙  remove-matcher {}", owner);
}

void RunContext::matchProblems(const common::Context& ctx, std::string_view line) {
    auto& root = Root();
    if (!root.Matchers || root.Matchers->Empty()) return;
    // Strips the trailing CR and LF: "a.c:1: x\r\n" becomes "a.c:1: x". A line of only line ends
    // becomes empty but is still fed to the matchers, where it can break off a multi-line run.
    auto end = line.find_last_not_of("\r\n");
    line = end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
    // Each problem goes through annotate, so the per-level limit, the workspace-relative file and
    // masking all apply to it.
    for (auto& problem : root.Matchers->Match(line)) {
        annotate(ctx, problem.Level, std::move(problem.Message), std::move(problem.Properties));
    }
}

}  // namespace quern::runner
