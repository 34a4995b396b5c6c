/*
 * Builds an Error from OpenSSL's error queue.
 */
#include "common/openssl_error.h"

#include <array>
#include <string>

#include <openssl/err.h>

namespace common {

Error OpenSSLError(std::string_view what) {
    std::string reasons;
    // ERR_get_error returns 0 once the queue is empty and removes each code it returns, so the
    // loop drains it oldest first.
    while (const unsigned long code = ERR_get_error()) {
        std::array<char, 256> text{};
        // The text is truncated to fit and NUL-terminated.
        ERR_error_string_n(code, text.data(), text.size());
        if (!reasons.empty()) reasons += "; ";
        reasons += text.data();
    }
    if (reasons.empty()) return Error(std::string(what));
    return Errorf("{}: {}", what, reasons);
}

}  // namespace common
