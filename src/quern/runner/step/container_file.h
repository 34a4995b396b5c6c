// Reading one file out of a tar archive, such as the archive a job's
// execution environment hands out for a path.
#pragma once

#include <string>

#include "common/context.h"
#include "common/error.h"
#include "common/io.h"
#include "quern/host/container.h"

namespace quern::runner {

// The contents of the first entry of the archive of path: empty for an
// empty archive; the environment's error (a missing file, for one) and
// errors reading the archive are returned.
// The contents of the archive's first entry: empty for an empty archive;
// errors reading it are returned.
common::Result<std::string> readFirstTarEntry(common::Reader& tar);

common::Result<std::string> readContainerFile(const common::Context& ctx, host::Container& container,
                                              const std::string& path);

}  // namespace quern::runner
