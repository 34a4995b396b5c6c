/*
 * Turns 16 random bytes into a version 4 UUID string: the version and variant bits are forced,
 * then the bytes print as lowercase hex groups.
 */
#include "common/uuid.h"

#include <array>

#include <fmt/core.h>
#include <openssl/rand.h>

#include "common/log.h"
#include "common/openssl_error.h"

namespace common {

std::string NewUUID() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        log::Default().Fatal(OpenSSLError("failed to generate a random UUID").Message());
    }
    bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4
    bytes[8] = (bytes[8] & 0x3F) | 0x80;  // variant 10 (RFC 4122)
    const auto hex = [&](size_t from, size_t to) {
        std::string text;
        for (size_t i = from; i < to; ++i) text += fmt::format("{:02x}", bytes[i]);
        return text;
    };
    // Byte groups of 4, 2, 2, 2 and 6 give the 8-4-4-4-12 hex layout.
    return fmt::format("{}-{}-{}-{}-{}", hex(0, 4), hex(4, 6), hex(6, 8), hex(8, 10), hex(10, 16));
}

}  // namespace common
