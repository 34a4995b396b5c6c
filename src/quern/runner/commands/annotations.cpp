// The annotations a job's steps make, on their way to the job's observer.
#include <filesystem>

#include "quern/core/call_context.h"
#include "quern/runner/job/run_context.h"
#include "quern/runner/log/job_logger.h"

namespace quern::runner {

namespace {

// file relative to workspace when it lies in it, else as it is, each
// cleaned ("./a/../b.c" is "b.c").
std::string relativeToWorkspace(const std::string& file, const std::string& workspace) {
    // Purely lexical, so nothing on disk is read and links are not followed. With workspace "/w",
    // the file "/w/src/../a.c" gives "a.c". The file "/x/a.c" gives "../x/a.c", which starts with
    // "..", so "/x/a.c" is kept. The file "/w" gives ".", so "/w" is kept.
    auto path = std::filesystem::path(file).lexically_normal();
    if (path.is_absolute() && !workspace.empty()) {
        auto relative = path.lexically_relative(std::filesystem::path(workspace).lexically_normal());
        if (!relative.empty() && *relative.begin() != ".." && relative != ".") return relative.string();
    }
    return path.string();
}

}  // namespace

// Follows the Parent links to the top context, so every nested context reads and updates the same
// counters, config, container, matchers and observer.
RunContext& RunContext::Root() {
    auto* root = this;
    while (root->Parent != nullptr) root = root->Parent;
    return *root;
}

void RunContext::annotate(const common::Context& ctx, AnnotationLevel level, std::string message,
                          StringMap properties) {
    auto& root = Root();
    auto index = static_cast<std::size_t>(level);
    // The counter of this level rises even for an annotation that is dropped. Once it passes the
    // limit, only the dropped count grows, and flushStageAnnotations reports that count.
    if (++root.StageAnnotations[index] > kMaxAnnotationsPerStage) {
        ++root.DroppedAnnotations[index];
        return;
    }
    // When the job has a container, the workspace is taken as the container sees it, so that a
    // path printed inside the container compares against it.
    if (auto file = properties.find("file"); file != properties.end()) {
        std::string workspace = root.Config->Workdir;
        if (root.JobContainer) workspace = root.JobContainer->ToContainerPath(workspace);
        file->second = relativeToWorkspace(file->second, workspace);
    }
    // Masking comes after the path rewrite and covers each property value as well as the message.
    if (auto masker = JobMasker(ctx)) {
        message = masker->MaskText(message);
        for (auto& entry : properties) entry.second = masker->MaskText(entry.second);
    }
    root.Observer->AnnotationAdded({root.CurrentStep, level, std::move(message), std::move(properties)});
}

// Logs, per level, how many annotations were dropped, then zeroes both counters so that the limit
// counts afresh.
void RunContext::flushStageAnnotations(const common::Context& ctx) {
    auto& root = Root();
    for (auto level : {AnnotationLevel::Error, AnnotationLevel::Warning, AnnotationLevel::Notice}) {
        auto index = static_cast<std::size_t>(level);
        if (auto dropped = root.DroppedAnnotations[index]; dropped > 0) {
            core::Logger(ctx).Warnf(
                "  🚧  {} more {} annotations of this step are in its log only (a step sends at "
                "most {} of each kind)",
                dropped, runner::String(level), kMaxAnnotationsPerStage);
        }
    }
    root.StageAnnotations = {};
    root.DroppedAnnotations = {};
}

}  // namespace quern::runner
