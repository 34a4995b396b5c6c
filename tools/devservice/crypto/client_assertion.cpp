/*
 * Turns a compact JWT client assertion into its fields and checks them. DecodeClientAssertion only
 * checks the shape: three dot-separated parts, each base64url-decoded, with the first two parsed
 * as JSON and kept verbatim as signingInput. VerifyClientAssertion then checks the signature
 * against a given RSA key, the iss, sub, aud and jti claims, and the times against the now it is
 * passed. A decoded assertion says nothing about its validity until VerifyClientAssertion has
 * returned success.
 */
#include "devservice/crypto/client_assertion.h"

#include "common/base64.h"
#include "common/json.h"

namespace skerrow::devservice {

namespace {

using common::json::Field;

struct Header {
    std::string alg;
    static constexpr auto JSONFields() { return std::make_tuple(Field{"alg", &Header::alg}); }
};

struct Claims {
    std::string iss;
    std::string sub;
    std::string aud;
    std::string jti;
    // These are optional so that an absent time can be told apart from 0; VerifyClientAssertion
    // refuses an assertion that lacks any of them.
    std::optional<std::int64_t> iat;
    std::optional<std::int64_t> nbf;
    std::optional<std::int64_t> exp;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"iss", &Claims::iss}, Field{"sub", &Claims::sub}, Field{"aud", &Claims::aud},
                               Field{"jti", &Claims::jti}, Field{"iat", &Claims::iat}, Field{"nbf", &Claims::nbf},
                               Field{"exp", &Claims::exp});
    }
};

template <class Record>
common::Status decodePart(std::string_view name, std::string_view encoded, Record& out) {
    // Each part is base64url-decoded and then parsed; both kinds of error are wrapped with the
    // part's name.
    auto text = common::Base64URLDecode(encoded);
    if (!text) return common::Fail(common::Error::Wrap(fmt::format("invalid JWT {}", name), text.error()));
    auto status = common::json::Unmarshal(*text, out);
    if (!status) return common::Fail(common::Error::Wrap(fmt::format("invalid JWT {}", name), status.error()));
    return {};
}

}  // namespace

common::Result<ClientAssertion> DecodeClientAssertion(std::string_view token) {
    // Exactly two dots are required: "a.b" and "a.b.c.d" are both refused.
    const auto first = token.find('.');
    // With no first dot, second stays npos so the check below refuses the token.
    const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
        return common::Fail("invalid JWT: not three parts separated by \".\"");
    }
    Header header;
    if (auto status = decodePart("header", token.substr(0, first), header); !status)
        return common::Fail(status.error());
    Claims claims;
    if (auto status = decodePart("claims", token.substr(first + 1, second - first - 1), claims); !status) {
        return common::Fail(status.error());
    }
    auto signature = common::Base64URLDecode(token.substr(second + 1));
    if (!signature) return common::Fail(common::Error::Wrap("invalid JWT signature", signature.error()));
    // signingInput is the header and claims text up to the second dot, exactly as received.
    return ClientAssertion{
        .algorithm = header.alg,
        .issuer = claims.iss,
        .subject = claims.sub,
        .audience = claims.aud,
        .id = claims.jti,
        .issuedAt = claims.iat,
        .notBefore = claims.nbf,
        .expires = claims.exp,
        .signingInput = std::string(token.substr(0, second)),
        .signature = std::move(*signature),
    };
}

common::Status VerifyClientAssertion(const ClientAssertion& assertion, const RsaPublicKey& key,
                                     std::string_view clientID, std::string_view audience,
                                     std::chrono::system_clock::time_point now) {
    SignaturePadding padding;
    // alg alone selects the padding. Any other value is refused before the key is used, so padding
    // is never read unset.
    if (assertion.algorithm == "RS256") padding = SignaturePadding::PKCS1v15;
    else if (assertion.algorithm == "PS256") padding = SignaturePadding::PSS;
    else return common::Fail("unsupported signature algorithm: only RS256 and PS256 are accepted");
    // The signature is checked before any claim is compared.
    if (!key.VerifySHA256(assertion.signingInput, assertion.signature, padding)) {
        return common::Fail("signature does not verify with the registered key");
    }
    if (assertion.issuer != clientID) return common::Fail("iss is not the client id");
    if (assertion.subject != clientID) return common::Fail("sub is not the client id");
    if (assertion.audience != audience) return common::Fail("aud is not the token endpoint");
    if (assertion.id.empty()) return common::Fail("jti is missing");
    if (!assertion.expires || !assertion.notBefore || !assertion.issuedAt) {
        return common::Fail("exp, nbf and iat are required");
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // exp equal to now counts as expired. nbf may lie up to kAssertionClockSkew seconds in the
    // future.
    if (*assertion.expires <= seconds) return common::Fail("assertion has expired");
    if (*assertion.notBefore > seconds + kAssertionClockSkew.count()) return common::Fail("assertion is not valid yet");
    // exp lies after now here, so subtracting the lifetime cannot overflow.
    if (*assertion.issuedAt >= *assertion.expires ||
        *assertion.issuedAt < *assertion.expires - kAssertionMaxLifetime.count()) {
        // Reached when iat is not strictly before exp or lies more than kAssertionMaxLifetime
        // before it. For example, with exp 5000, iat is accepted from 5000 minus that lifetime up
        // to 4999. iat is never compared with now.
        return common::Fail("exp - iat is not a lifetime between 1 second and 1 hour");
    }
    return {};
}

}  // namespace skerrow::devservice
