// Reading an action's manifest: one file of the action read through a tar
// stream (symbolic links followed), and the manifest found among
// action.yml, action.yaml and a Dockerfile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/context.h"
#include "common/error.h"
#include "common/io.h"
#include "quern/model/action.h"
#include "quern/model/step.h"

namespace quern::runner {

// A tar stream of the file, link or directory at path.
using ArchiveSource =
    std::function<common::Result<std::unique_ptr<common::Reader>>(const common::Context& ctx, const std::string& path)>;

// The contents of the file at path, read as the first entry of its tar
// stream. A link entry is followed (its target joined to the link's
// directory) up to 10 times, then "max depth 10 of symlinks exceeded while
// reading <path>". A file that is not there is an error of kind NotExist:
// for a remote action any failure to get the stream or an empty stream, for
// a local one the environment's not-exist error or an empty stream. A stream
// that cannot be read (a corrupt download) gives its read error, and other
// errors of a local read are returned as they are.
common::Result<std::string> readActionFile(const common::Context& ctx, const ArchiveSource& source,
                                           const std::string& path, bool remote);

// Reads one file of the action by its name ("action.yml").
using ActionFileReader = std::function<common::Result<std::string>(const std::string& name)>;
// Writes a file into the directory.
using ActionFileWriter = std::function<common::Status(const std::string& dir, const std::string& name,
                                                      const std::string& contents, std::uint32_t mode)>;

// The action's manifest: action.yml, else action.yaml, else a Dockerfile
// (the synthetic container action), else, when the step has with.args, the
// synthetic node action that runs them with /bin/sh (its script written into
// actionDir/actionPath); otherwise every failed read joined, each as
// "failed to read '<file>' from action '<step>' with path '<actionPath>' of
// step <error>". Without writeFile there is no synthetic node action.
// Manifest errors come from the action model.
common::Result<model::Action> readActionImpl(const common::Context& ctx, const model::Step& step,
                                             const std::string& actionDir, const std::string& actionPath,
                                             const ActionFileReader& readFile, const ActionFileWriter& writeFile);

}  // namespace quern::runner
