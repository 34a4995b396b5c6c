/*
 * Masks secrets in HTTP bodies and text before they are traced. RedactBody tries three readings in
 * turn. A JSON object or array is walked recursively by redactJSON and redactObject, which mask
 * members by key, by secret-variable and context-pair shapes, inside authorization objects and by
 * mask hints. A form body has the values of secret-named keys masked. Anything else, form output
 * included, is scanned by RedactBearerTokens for "Bearer <token>" runs, and IsSecretHeader names
 * the headers whose whole values are secret.
 */
#include "protocol/trace_redaction.h"

#include <cctype>
#include <optional>

#include <boost/json.hpp>

#include "common/json_boost.h"
#include "common/strings.h"

namespace skerrow::protocol {

namespace {

constexpr std::string_view kMask = "***";

bool isSecretKey(std::string_view key) {
    auto lower = common::ToLower(key);
    // A substring match on the lowered key, so "accessToken", "client_assertion" and "privateKey"
    // all count, as does any other name containing one of these words.
    for (std::string_view word : {"token", "assertion", "password", "secret", "private"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

// The member of object whose key equals key in any letter case; null when none.
boost::json::value* findFolded(boost::json::object& object, std::string_view key) {
    for (auto& entry : object) {
        // Returns the first case-insensitive match; a later key spelled in a different case is not
        // consulted.
        if (common::EqualFold(entry.key(), key)) return &entry.value();
    }
    return nullptr;
}

// Every string inside value, however deep, becomes the mask.
void maskAll(boost::json::value& value) {
    if (value.is_string()) {
        // Numbers, booleans and null are left as they are; only text is hidden.
        value = kMask;
    } else if (value.is_object()) {
        for (auto& entry : value.get_object()) maskAll(entry.value());
    } else if (value.is_array()) {
        for (auto& item : value.get_array()) maskAll(item);
    }
}

// {"Value": ..., "IsSecret": true}: a secret variable of a job message.
bool isSecretVariable(boost::json::object& object) {
    const auto* secret = findFolded(object, "IsSecret");
    return secret != nullptr && secret->is_bool() && secret->get_bool();
}

// {"k": "token", "v": ...}: a pair of a context-data dictionary naming a secret.
bool isSecretContextPair(boost::json::object& object) {
    const auto* key = findFolded(object, "k");
    // Exactly two members are required, so a wider object that has a "k" member is not treated as
    // a pair.
    return object.size() == 2 && key != nullptr && key->is_string() && isSecretKey(key->get_string()) &&
           findFolded(object, "v") != nullptr;
}

void redactJSON(boost::json::value& value);

void redactObject(boost::json::object& object) {
    if (isSecretVariable(object)) {
        if (auto* secret = findFolded(object, "Value")) maskAll(*secret);
    }
    // The second lookup cannot be null, because isSecretContextPair already found "v".
    if (isSecretContextPair(object)) maskAll(*findFolded(object, "v"));
    for (auto& entry : object) {
        auto& member = entry.value();
        const bool authorization = common::EqualFold(entry.key(), "Authorization");
        // A secret-named member that is an object or array is not masked whole; the last branch
        // walks it, and its own keys decide.
        if ((isSecretKey(entry.key()) || authorization) && member.is_string()) {
            member = kMask;
        } else if (authorization && member.is_object()) {
            // Parameters are masked outright, and then the rest of the authorization object is
            // walked, so its other texts are masked only by their own keys or bearer tokens.
            if (auto* parameters = findFolded(member.get_object(), "Parameters")) maskAll(*parameters);
            redactJSON(member);
        } else if (common::EqualFold(entry.key(), "Mask") && member.is_array()) {
            // Mask hints name the very texts to hide.
            for (auto& hint : member.get_array()) {
                if (!hint.is_object()) continue;
                if (auto* hidden = findFolded(hint.get_object(), "Value")) maskAll(*hidden);
            }
        } else {
            redactJSON(member);
        }
    }
}

void redactJSON(boost::json::value& value) {
    if (value.is_object()) {
        redactObject(value.get_object());
    } else if (value.is_array()) {
        for (auto& item : value.get_array()) redactJSON(item);
    } else if (value.is_string()) {
        std::string_view text = value.get_string();
        // Cheap pre-check: a string with no 'B' or 'b' cannot contain "bearer", so it skips the
        // scan.
        if (text.find_first_of("Bb") != std::string_view::npos) {
            auto redacted = RedactBearerTokens(text);
            // Only a changed string is replaced.
            if (redacted != text) value = redacted;
        }
    }
}

// "k=v&k2=v2" with secret values masked; nullopt when the text is no form.
std::optional<std::string> redactForm(std::string_view body) {
    // Text with no '=', or with spaces, newlines, braces or quotes, is not taken for a form; a
    // lone "a=b" passes.
    if (body.find('=') == std::string_view::npos || body.find_first_of(" \n{}\"") != std::string_view::npos) {
        return std::nullopt;
    }
    std::string out;
    for (const auto& pair : common::SplitString(body, "&")) {
        if (!out.empty()) out += '&';
        auto equals = pair.find('=');
        // Only the key is tested, and a pair without '=' is copied unchanged;
        // "grant_type=x&client_assertion=abc" becomes "grant_type=x&client_assertion=***".
        if (equals != std::string::npos && isSecretKey(std::string_view(pair).substr(0, equals))) {
            out += pair.substr(0, equals + 1);
            out += kMask;
        } else {
            out += pair;
        }
    }
    return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where a token that follows "Bearer " ends: at a blank, a quote or the
// punctuation that closes it in a header list or a JSON text.
bool endsToken(char c) { return isBlank(c) || c == '"' || c == '\'' || c == ',' || c == ';' || c == '<' || c == '&'; }

}  // namespace

bool IsSecretHeader(std::string_view name) {
    return common::EqualFold(name, "Authorization") || common::EqualFold(name, "Proxy-Authorization") ||
           common::EqualFold(name, "Cookie") || common::EqualFold(name, "Set-Cookie");
}

std::string RedactBearerTokens(std::string_view text) {
    constexpr std::string_view kWord = "bearer";
    std::string out;
    std::size_t copied = 0;
    // The loop needs at least one character after "bearer", because that character must be a
    // blank.
    for (std::size_t at = 0; at + kWord.size() < text.size(); ++at) {
        if (!common::EqualFold(text.substr(at, kWord.size()), kWord)) continue;
        // A word of its own: not the end of a longer name ("jwt-bearer" stays).
        if (at > 0) {
            const auto before = static_cast<unsigned char>(text[at - 1]);
            if (std::isalnum(before) != 0 || before == '-' || before == '_') continue;
        }
        auto token = at + kWord.size();
        // At least one blank must follow the word directly, so "Bearer:" and "bearerX" do not
        // match.
        if (!isBlank(text[token])) continue;
        while (token < text.size() && isBlank(text[token])) ++token;
        auto end = token;
        while (end < text.size() && !endsToken(text[end])) ++end;
        // Blanks with nothing after them mask nothing.
        if (end == token) continue;
        // "Authorization: Bearer abc.def, x" copies everything up to the blanks after Bearer,
        // writes ***, and resumes at ", x", giving "Authorization: Bearer ***, x".
        out.append(text.substr(copied, token - copied));
        out += kMask;
        copied = end;
        // Set to end - 1 because the loop's ++at then resumes scanning right after the token.
        at = end - 1;
    }
    // copied is still 0 only when nothing was masked, because any match sets it past the word; the
    // text is then returned as it was.
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

std::string RedactBody(std::string_view body) {
    if (body.empty()) return {};
    auto parsed = common::json::ParseFirstValue(body);
    // A JSON scalar or a parse failure falls through to the text readings.
    if (parsed && (parsed->is_object() || parsed->is_array())) {
        redactJSON(*parsed);
        return common::json::Serialize(*parsed);
    }
    // Form output is scanned for bearer tokens too, since values under non-secret keys are left as
    // they were.
    if (auto form = redactForm(body)) return RedactBearerTokens(*form);
    return RedactBearerTokens(body);
}

}  // namespace skerrow::protocol
