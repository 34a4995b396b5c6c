// Hides credentials in text that is shown to people: traces of HTTP
// exchanges and the errors that carry them.
#pragma once

#include <string>
#include <string_view>

namespace skerrow::protocol {

// Whether a header's value is a credential ("Authorization", cookies).
bool IsSecretHeader(std::string_view name);

// The body with every credential replaced by "***": in a JSON body the
// values of keys that name a token, an assertion, a password or a secret; in
// a form body the values of such keys; bearer tokens anywhere.
std::string RedactBody(std::string_view body);

}  // namespace skerrow::protocol
