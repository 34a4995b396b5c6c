// Hides credentials in text that is shown to people: traces of HTTP
// exchanges, the job messages that --trace prints and the errors that carry
// them.
#pragma once

#include <string>
#include <string_view>

namespace skerrow::protocol {

// Whether a header's value is a credential ("Authorization", cookies).
bool IsSecretHeader(std::string_view name);

// The body with every credential replaced by "***". In a JSON body: the
// values of keys that name a token, an assertion, a password or a secret; the
// "Value" of every object whose "IsSecret" is true (a job message's secret
// variables, in either letter case); every parameter of an "Authorization"
// object and the value of an "Authorization" text (a job's endpoint
// credentials); the "v" of a context-data pair whose
// "k" names a secret ("github.token"); the "value" of every mask hint. In a
// form body the values of such keys. Bearer tokens anywhere, in any body.
std::string RedactBody(std::string_view body);

// The text with the token after every "Bearer " (any letter case) replaced
// by "***".
std::string RedactBearerTokens(std::string_view text);

}  // namespace skerrow::protocol
