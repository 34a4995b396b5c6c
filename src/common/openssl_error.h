// Turns OpenSSL's thread-local error queue into an Error.
#pragma once

#include <string_view>

#include "common/error.h"

namespace common {

// "<what>: <OpenSSL's reasons, joined by "; ">", emptying the queue; just
// "<what>" when OpenSSL recorded no reason.
Error OpenSSLError(std::string_view what);

}  // namespace common
