// Fuzzes the environment file reader: no input may crash it, and every
// variable it reads, written back as a double-quoted value, reads back the
// same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/dotenv.h"

namespace {

std::string quoted(std::string_view value) {
    std::string text = "\"";
    for (char c : value) {
        switch (c) {
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\t': text += "\\t"; break;
        case '"':
        case '\\':
        case '$':
            text += '\\';
            text += c;
            break;
        default: text += c;
        }
    }
    return text + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto entries = common::ParseDotenv(text, nullptr);
    if (!entries) return 0;
    std::string written;
    for (const auto& [name, value] : *entries) written += name + "=" + quoted(value) + "\n";
    auto again = common::ParseDotenv(written, nullptr);
    if (!again || *again != *entries) std::abort();
    return 0;
}
