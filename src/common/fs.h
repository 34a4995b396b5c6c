// Whole-file reading and atomic writing, with errors in the platform's words.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "common/error.h"

namespace common {

// An error for a failed system call on path: "<op> <path>: <strerror>", of
// kind NotExist for ENOENT.
Error PathError(std::string_view op, std::string_view path, int errnum);

Result<std::string> ReadFile(const std::string& path);

// Writes data to a new file in the same directory, flushes it to disk and
// renames it over path, so readers see the old or the new content, never a
// part. mode applies to a new file before the umask.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Deletes a file; a missing file is an error of kind NotExist.
Status RemoveFile(const std::string& path);

}  // namespace common
