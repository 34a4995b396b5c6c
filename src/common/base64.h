// Base64 in the two forms the system uses: the standard alphabet with
// padding, and the URL-safe alphabet without padding (JSON Web Tokens).
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace common {

std::string Base64Encode(std::string_view bytes);
std::string Base64URLEncode(std::string_view bytes);

// Decoding is strict about the alphabet and the padding and fails with
// "illegal base64 data at input byte N". Line feeds and carriage returns
// are skipped wherever they appear, so wrapped text decodes too.
Result<std::string> Base64Decode(std::string_view text);
Result<std::string> Base64URLDecode(std::string_view text);

}  // namespace common
