// Reading one file out of a job's execution environment, through the
// archive the environment hands out for it.
#pragma once

#include <string>

#include "common/context.h"
#include "common/error.h"
#include "quern/host/container.h"

namespace quern::runner {

// The contents of the first entry of the archive of path: empty for an
// empty archive; the environment's error (a missing file, for one) and
// errors reading the archive are returned.
common::Result<std::string> readContainerFile(const common::Context& ctx, host::Container& container,
                                              const std::string& path);

}  // namespace quern::runner
