/*
 * Lists the encoded forms of a secret for the masker: its JSON escape, two URL encodings and
 * base64 at each alignment. Each form is added once, and only when it differs from the secret.
 */
#include "quern/runner/log/secret_forms.h"

#include <algorithm>

#include "common/base64.h"
#include "common/json.h"
#include "common/url.h"

namespace quern::runner {

namespace {

void addForm(std::vector<std::string>& forms, std::string_view secret, std::string form) {
    if (form.empty() || form == secret || std::ranges::find(forms, form) != forms.end()) return;
    forms.push_back(std::move(form));
}

// The JSON string of text without its quotes.
std::string jsonEscaped(std::string_view text) {
    auto quoted = common::json::Marshal(std::string(text));
    // Dropping the first and last characters removes the quotes; a shorter output gives empty
    // text, which addForm skips.
    return quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : std::string();
}

// The URL encoding of text with its blanks as "%20".
std::string percentEncoded(std::string_view text) {
    std::string out;
    for (char c : common::url::QueryEscape(text)) {
        // QueryEscape writes a literal "+" as "%2B", so every remaining "+" stood for a blank.
        // Example: "a b" gives "a+b" and "a%20b".
        if (c == '+') out += "%20";  // "+" itself is escaped as "%2B"
        else out += c;
    }
    return out;
}

}  // namespace

std::vector<std::string> EncodedForms(std::string_view secret) {
    std::vector<std::string> forms;
    if (secret.empty()) return forms;
    addForm(forms, secret, jsonEscaped(secret));
    addForm(forms, secret, common::url::QueryEscape(secret));
    addForm(forms, secret, percentEncoded(secret));
    if (secret.size() >= kMinBase64Bytes) addForm(forms, secret, common::Base64Encode(secret));
    for (std::size_t skip = 0; skip < 3 && skip < secret.size(); ++skip) {
        auto rest = secret.substr(skip);
        // Example for a 10-byte secret: skips 0 and 1 encode 9 bytes, while skip 2 leaves 8, which
        // is cut to 6. When the secret's length is a multiple of 3, skip 0 repeats the
        // whole-secret encoding, and addForm drops it.
        auto whole = rest.size() - rest.size() % 3;
        if (whole < kMinBase64Bytes) continue;
        addForm(forms, secret, common::Base64Encode(rest.substr(0, whole)));
    }
    return forms;
}

}  // namespace quern::runner
