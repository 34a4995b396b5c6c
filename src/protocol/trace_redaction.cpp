#include "protocol/trace_redaction.h"

#include <boost/json.hpp>

#include "common/json_boost.h"
#include "common/strings.h"

namespace skerrow::protocol {

namespace {

constexpr std::string_view kMask = "***";

bool isSecretKey(std::string_view key) {
    auto lower = common::ToLower(key);
    for (std::string_view word : {"token", "assertion", "password", "secret", "private"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

void redactJSON(boost::json::value& value) {
    if (value.is_object()) {
        for (auto& entry : value.get_object()) {
            if (isSecretKey(entry.key()) && entry.value().is_string()) entry.value() = kMask;
            else redactJSON(entry.value());
        }
    } else if (value.is_array()) {
        for (auto& item : value.get_array()) redactJSON(item);
    }
}

// "k=v&k2=v2" with secret values masked; nullopt when the text is no form.
std::optional<std::string> redactForm(std::string_view body) {
    if (body.find('=') == std::string_view::npos || body.find_first_of(" \n{}\"") != std::string_view::npos) {
        return std::nullopt;
    }
    std::string out;
    for (const auto& pair : common::SplitString(body, "&")) {
        if (!out.empty()) out += '&';
        auto equals = pair.find('=');
        if (equals != std::string::npos && isSecretKey(std::string_view(pair).substr(0, equals))) {
            out += pair.substr(0, equals + 1);
            out += kMask;
        } else {
            out += pair;
        }
    }
    return out;
}

}  // namespace

bool IsSecretHeader(std::string_view name) {
    return common::EqualFold(name, "Authorization") || common::EqualFold(name, "Proxy-Authorization") ||
           common::EqualFold(name, "Cookie") || common::EqualFold(name, "Set-Cookie");
}

std::string RedactBody(std::string_view body) {
    if (body.empty()) return {};
    auto parsed = common::json::ParseFirstValue(body);
    if (parsed && (parsed->is_object() || parsed->is_array())) {
        redactJSON(*parsed);
        return common::json::Serialize(*parsed);
    }
    if (auto form = redactForm(body)) return *form;
    return std::string(body);
}

}  // namespace skerrow::protocol
