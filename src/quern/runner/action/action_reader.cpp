/*
 * Reads an action's manifest through tar streams of the action's files. readActionFile asks the
 * source for a stream of one path and unpacks only its first entry; when that entry is a symbolic
 * link, it repeats the read with the link's target. readActionImpl asks its reader for action.yml,
 * then action.yaml, then a Dockerfile. As a last resort it writes a small Node script that runs
 * with.args and describes that script as a synthetic action.
 */
#include "quern/runner/action/action_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <optional>

#include "common/url.h"
#include "quern/core/call_context.h"
#include "quern/host/tar_source.h"
#include "quern/runner/step/step_executor.h"

namespace quern::runner {

namespace {

using common::Context;
using common::Error;
using common::Fail;

// The number of links followed before giving up: a chain of 10 links still resolves, and meeting
// an 11th fails.
constexpr int kMaxLinks = 10;

// Runs a command given as the action's with.args in the given directory.
constexpr std::string_view kTrampoline = R"(// Runs INPUT_COMMAND with /bin/sh in INPUT_CWD.
const { spawnSync } = require('child_process');
const result = spawnSync('/bin/sh', ['-c', process.env.INPUT_COMMAND || ''], {
  cwd: process.env.INPUT_CWD,
  stdio: 'inherit',
});
if (result.error) {
  console.error(result.error.message);
  process.exit(1);
}
process.exit(result.status === null ? 1 : result.status);
)";

// The NotExist kind lets readActionImpl tell a missing file from other failures.
Error notExist() { return Error("file does not exist", common::ErrorKind::NotExist); }

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

// The first entry of a tar stream: a link's target, or a file's contents.
struct FirstEntry {
    // Set only when the first entry is a symbolic link; contents then stays empty.
    std::optional<std::string> link;
    std::string contents;
};

// Nothing for an empty stream.
common::Result<std::optional<FirstEntry>> readFirstEntry(common::Reader& stream) {
    ArchivePtr reader(archive_read_new(), archive_read_free);
    archive_read_support_format_tar(reader.get());
    // Accepting the empty format lets an empty stream open cleanly and end at once, which then
    // reads as a missing file rather than a tar error.
    archive_read_support_format_empty(reader.get());
    host::TarSource source(stream);
    if (archive_read_open(reader.get(), &source, nullptr, host::TarSource::Read, nullptr) != ARCHIVE_OK) {
        return Fail(host::TarError(reader.get(), &source));
    }
    archive_entry* entry = nullptr;
    int result = archive_read_next_header(reader.get(), &entry);
    if (result == ARCHIVE_EOF) return std::optional<FirstEntry>();
    // Warnings are accepted; only the failure codes, which lie below ARCHIVE_WARN, become errors.
    if (result < ARCHIVE_WARN) return Fail(host::TarError(reader.get(), &source));
    FirstEntry first;
    if (const char* link = archive_entry_symlink(entry); link != nullptr) {
        first.link = link;
        return std::optional(std::move(first));
    }
    // The contents are copied in 64 KiB chunks until the entry ends with a zero-length read.
    char block[64 * 1024];
    for (;;) {
        auto n = archive_read_data(reader.get(), block, sizeof block);
        if (n < 0) return Fail(host::TarError(reader.get(), &source));
        if (n == 0) return std::optional(std::move(first));
        first.contents.append(block, static_cast<std::size_t>(n));
    }
}

}  // namespace

common::Result<std::string> readActionFile(const Context& ctx, const ArchiveSource& source, const std::string& path,
                                           bool remote) {
    // current follows the link chain, while error messages keep naming the requested path.
    auto current = path;
    for (int links = 0;; ++links) {
        auto stream = source(ctx, current);
        if (!stream) {
            // Any remote stream failure, and any local failure whose kind is not NotExist, become
            // the plain not-exist error. A local NotExist error is passed on as it is.
            if (remote || !stream.error().Is(common::ErrorKind::NotExist)) return Fail(notExist());
            return Fail(stream.error());
        }
        auto first = readFirstEntry(**stream);
        // A stream that cannot be read (a corrupt download) is not a
        // missing file: its error is the step's.
        if (!first) return Fail(first.error());
        // An empty stream means the path names nothing.
        if (!*first) return Fail(notExist());
        if (!(*first)->link) return std::move((*first)->contents);
        if (links == kMaxLinks) {
            return Fail(common::Errorf("max depth {} of symlinks exceeded while reading {}", kMaxLinks, path));
        }
        // symlinkJoin resolves the link target against the current path; if it fails, the read
        // ends with its error.
        auto target = symlinkJoin(current, *(*first)->link, {"."});
        if (!target) return Fail(target.error());
        current = *target;
    }
}

common::Result<model::Action> readActionImpl(const Context& ctx, const model::Step& step, const std::string& actionDir,
                                             const std::string& actionPath, const ActionFileReader& readFile,
                                             const ActionFileWriter& writeFile) {
    auto logger = core::Logger(ctx);
    std::vector<Error> errors;
    // The message wraps the cause but keeps its kind, so a NotExist check still works on the
    // wrapped error.
    auto failedRead = [&](const std::string& file, const Error& cause) {
        return Error(fmt::format("failed to read '{}' from action '{}' with path '{}' of step {}", file, step.String(),
                                 actionPath, cause),
                     cause.Kind());
    };

    std::optional<std::string> manifest;
    // action.yml wins over action.yaml, and only a NotExist failure moves the search on to the
    // next name.
    for (const auto* file : {"action.yml", "action.yaml"}) {
        auto read = readFile(file);
        if (read) {
            manifest = std::move(*read);
            break;
        }
        auto error = failedRead(file, read.error());
        if (!read.error().Is(common::ErrorKind::NotExist)) {
            // A real read failure stops the search at once. It is joined with the earlier error
            // when action.yml was missing and action.yaml is the file that failed.
            return Fail(errors.empty() ? error : Error::Join({errors.front(), error}));
        }
        errors.push_back(std::move(error));
    }
    if (!manifest) {
        // Without a manifest, a readable Dockerfile makes a container action built from it.
        auto dockerfile = readFile("Dockerfile");
        if (dockerfile) {
            auto action = model::ReadAction("name: (Synthetic)\nruns:\n  using: docker\n  image: Dockerfile\n");
            if (!action) return Fail(action.error());
            logger.Debugf("Using synthetic action {} for Dockerfile", action->Name);
            return action;
        }
        errors.push_back(failedRead("Dockerfile", dockerfile.error()));
        // The node fallback needs both with.args and a writer. The script goes into the cleaned
        // actionDir/actionPath directory.
        if (auto args = step.With.find("args"); args != step.With.end() && writeFile) {
            auto dir = common::url::CleanPath(actionDir + "/" + actionPath);
            if (auto written = writeFile(dir, "trampoline.js", std::string(kTrampoline), 0400); !written) {
                return Fail(written.error());
            }
            auto action = model::ReadAction("name: (Synthetic)\nruns:\n  using: node12\n  main: trampoline.js\n");
            if (!action) return Fail(action.error());
            // These inputs carry the directory and the with.args text to the script, which reads
            // them as INPUT_CWD and INPUT_COMMAND.
            action->Inputs["cwd"] = model::ActionInput{"(Actual working directory)", false, dir};
            action->Inputs["command"] = model::ActionInput{"(Actual program)", false, args->second};
            logger.Debugf("Using synthetic action {}", action->Name);
            return action;
        }
        // With no manifest, no Dockerfile and no node fallback, every collected read error is
        // returned together.
        return Fail(Error::Join(errors));
    }
    auto action = model::ReadAction(*manifest);
    if (!action) return Fail(action.error());
    logger.Debugf("Read action {} from '{}'", action->Name, "Unknown");
    return action;
}

}  // namespace quern::runner
