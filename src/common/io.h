// Byte streams: a writer is where output goes (a process's output, a job's
// log), a reader is where bytes come from (a file, a tar archive in memory).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace common {

// Takes all of bytes or fails.
using Writer = std::function<Status(std::string_view bytes)>;

// A source of bytes; destroying it releases what it holds (closes the file).
class Reader {
public:
    virtual ~Reader() = default;
    // Reads up to buffer.size() bytes; 0 only at the end of the data.
    virtual Result<std::size_t> Read(std::span<char> buffer) = 0;
};

// Reads a text held in memory.
class StringReader : public Reader {
public:
    explicit StringReader(std::string data) : data_(std::move(data)) {}
    Result<std::size_t> Read(std::span<char> buffer) override;

private:
    std::string data_;
    std::size_t offset_ = 0;
};

// Reads a file through its descriptor, which it owns.
class FileReader : public Reader {
public:
    // Opens path for reading; errors name the path ("open <path>: ...").
    static Result<std::unique_ptr<FileReader>> Open(const std::string& path);
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader() override;

    Result<std::size_t> Read(std::span<char> buffer) override;

private:
    FileReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

}  // namespace common
