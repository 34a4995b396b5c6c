/*
 * Parses the runner-admin XML public key by consuming a string_view from the front. It takes the
 * outer open tag, then Modulus, then Exponent, each through takeElement, and after that only the
 * closing tag may remain. The element order is fixed and nothing between tags is skipped, so any
 * extra or reordered text fails one of the prefix or equality checks.
 */
#include "devservice/crypto/rsa_key_value.h"

#include "common/base64.h"

namespace skerrow::devservice {

namespace {

// Takes "<name>base64</name>" from the front of text.
common::Result<std::string> takeElement(std::string_view& text, std::string_view name) {
    const std::string open = fmt::format("<{}>", name);
    const std::string close = fmt::format("</{}>", name);
    // text must begin exactly at the tag; a leading blank or a different name fails here.
    if (!text.starts_with(open)) return common::Fail(common::Errorf("invalid RSAKeyValue: expected <{}>", name));
    text.remove_prefix(open.size());
    const auto end = text.find(close);
    if (end == std::string_view::npos) return common::Fail(common::Errorf("invalid RSAKeyValue: expected </{}>", name));
    const std::string_view value = text.substr(0, end);
    // Moves text past the closing tag, so the next call starts at the following element: after
    // "<Modulus>…</Modulus><Exponent>…", text starts at "<Exponent>".
    text.remove_prefix(end + close.size());
    // The decoder skips line ends; the form allows none.
    if (value.empty() || value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
                             std::string_view::npos) {
        return common::Fail(common::Errorf("invalid RSAKeyValue: {} is not base64", name));
    }
    // Decoding only validates the value; the base64 text itself is returned unchanged, as the
    // public-key record carries it.
    if (auto decoded = common::Base64Decode(value); !decoded) {
        return common::Fail(common::Error::Wrap(fmt::format("invalid RSAKeyValue: {}", name), decoded.error()));
    }
    return std::string(value);
}

}  // namespace

common::Result<protocol::TaskAgentPublicKey> ParseRSAKeyValue(std::string_view xml) {
    // Checked before any scanning, so oversized input is refused without parsing.
    if (xml.size() > kMaxRSAKeyValueSize) return common::Fail("invalid RSAKeyValue: too long");
    constexpr std::string_view open = "<RSAKeyValue>";
    constexpr std::string_view close = "</RSAKeyValue>";
    if (!xml.starts_with(open)) return common::Fail("invalid RSAKeyValue: expected <RSAKeyValue>");
    xml.remove_prefix(open.size());
    auto modulus = takeElement(xml, "Modulus");
    if (!modulus) return common::Fail(modulus.error());
    auto exponent = takeElement(xml, "Exponent");
    if (!exponent) return common::Fail(exponent.error());
    // Requires the closing tag to be all that is left, so trailing text of any kind fails.
    if (xml != close) return common::Fail("invalid RSAKeyValue: expected </RSAKeyValue> at the end");
    return protocol::TaskAgentPublicKey{.Exponent = std::move(*exponent), .Modulus = std::move(*modulus)};
}

}  // namespace skerrow::devservice
