#include "quern/host/env_file.h"

#include <array>
#include <optional>
#include <string>

namespace quern::host {

using common::Fail;
using common::Status;

namespace {

// Hands out the lines of a reader without their line ends.
class LineReader {
public:
    LineReader(common::Reader& reader, std::size_t maxLine) : reader_(reader), maxLine_(maxLine) {}

    // Reads the next line into line (replacing its contents); false at the
    // end of the data or on an error, which error() then holds.
    bool Next(std::string& line) {
        line.clear();
        for (;;) {
            std::string_view available(buffer_.data() + start_, end_ - start_);
            auto feed = available.find('\n');
            auto piece = available.substr(0, feed);
            if (line.size() + piece.size() > maxLine_) {
                error_ = common::Error("environment file line too long");
                return false;
            }
            line.append(piece);
            if (feed != std::string_view::npos) {
                start_ += feed + 1;
                dropCarriageReturn(line);
                return true;
            }
            start_ = end_ = 0;
            if (!fill()) {
                dropCarriageReturn(line);
                return !line.empty() && !error_;
            }
        }
    }

    const std::optional<common::Error>& error() const { return error_; }

private:
    static void dropCarriageReturn(std::string& line) {
        if (line.ends_with('\r')) line.pop_back();
    }

    bool fill() {
        if (eof_) return false;
        auto n = reader_.Read(buffer_);
        if (!n) {
            error_ = n.error();
            eof_ = true;
            return false;
        }
        if (*n == 0) {
            eof_ = true;
            return false;
        }
        end_ = *n;
        return true;
    }

    common::Reader& reader_;
    std::size_t maxLine_;
    // On the stack of the reading call, not the heap: a block this large
    // taken and given back per file makes the allocator consolidate and
    // return memory each time.
    std::array<char, 64 * 1024> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    std::optional<common::Error> error_;
};

}  // namespace

Status ParseEnvFile(common::Reader& file, EnvMap& env, std::size_t maxLine) {
    LineReader lines(file, maxLine);
    std::string line;
    bool first = true;
    while (lines.Next(line)) {
        if (first) {
            first = false;
            if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
        }
        auto equals = line.find('=');
        auto heredoc = line.find("<<");
        if (equals != std::string::npos && (heredoc == std::string::npos || equals < heredoc)) {
            std::string name = line.substr(0, equals);
            line.erase(0, equals + 1);  // the value, in place: no second copy
            env.insert_or_assign(std::move(name), std::move(line));
            continue;
        }
        if (heredoc == std::string::npos) {
            return Fail(common::Errorf("invalid format '{}', expected a line with '=' or '<<'", line));
        }
        std::string name = line.substr(0, heredoc);
        std::string delimiter = line.substr(heredoc + 2);
        std::string value;
        bool found = false;
        bool firstValueLine = true;
        while (lines.Next(line)) {
            if (line == delimiter) {
                found = true;
                break;
            }
            if (firstValueLine) {
                value = std::move(line);
                firstValueLine = false;
            } else {
                value += '\n';
                value += line;
            }
        }
        if (lines.error()) return Fail(*lines.error());
        if (!found) {
            return Fail(common::Errorf("invalid format delimiter '{}' not found before end of file", delimiter));
        }
        env.insert_or_assign(std::move(name), std::move(value));
    }
    if (lines.error()) return Fail(*lines.error());
    return {};
}

}  // namespace quern::host
