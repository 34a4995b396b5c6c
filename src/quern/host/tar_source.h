// Reading tar streams with libarchive from a common::Reader.
#pragma once

#include <archive.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "common/error.h"
#include "common/io.h"

namespace quern::host {

// Feeds libarchive from a Reader and keeps the Reader's own error.
struct TarSource {
    explicit TarSource(common::Reader& from) : reader(from) {}

    common::Reader& reader;
    std::vector<char> buffer = std::vector<char>(64 * 1024);
    std::optional<common::Error> error;

    static la_ssize_t Read(archive* a, void* data, const void** block) {
        auto* source = static_cast<TarSource*>(data);
        auto n = source->reader.Read(source->buffer);
        if (!n) {
            source->error = n.error();
            archive_set_error(a, EIO, "%s", n.error().Message().c_str());
            return -1;
        }
        *block = source->buffer.data();
        return static_cast<la_ssize_t>(*n);
    }
};

// The archive's error, or the Reader's when reading failed.
inline common::Error TarError(archive* a, const TarSource* source = nullptr) {
    if (source != nullptr && source->error) return *source->error;
    const char* text = archive_error_string(a);
    return common::Error(text != nullptr ? text : "tar archive error");
}

}  // namespace quern::host
