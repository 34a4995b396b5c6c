/*
 * Builds and signs JWT client assertions for the tests. RunnerClaims fills in the claim set a
 * runner would send. SignAssertion serializes the header and claims, Base64URL-encodes both, and
 * signs the joined text with the given RSA key through OpenSSL. PublicKeyOf turns the same key
 * into the public-key record a registration carries, so a test can register with one key and
 * verify tokens signed with it.
 */
#include "assertion_signer.h"

#include <memory>
#include <stdexcept>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "common/base64.h"

namespace skerrow::devservice {

AssertionClaims RunnerClaims(std::string_view clientID, std::string_view audience, std::int64_t now) {
    // With now = 1'800'000'000 the claims carry iat = nbf = 1'799'999'970 and exp = 1'800'000'270,
    // so the token is already valid and runs out 270 seconds after now.
    const std::int64_t issued = now - 30;
    return AssertionClaims{.iss = std::string(clientID),
                           .sub = std::string(clientID),
                           .aud = std::string(audience),
                           .jti = "5e0c8a1d-7c1b-4d4e-9a53-1f0f2b7c9d11",
                           .iat = issued,
                           .nbf = issued,
                           .exp = issued + 300};
}

std::string SignAssertion(const common::RsaPrivateKey& key, std::string_view alg, const AssertionClaims& claims) {
    boost::json::object header{{"alg", alg}, {"typ", "JWT"}};
    boost::json::object body;
    // Empty strings and unset times are left out of the body rather than sent as empty values, so
    // a test can drop one claim just by clearing it.
    if (!claims.aud.empty()) body["aud"] = claims.aud;
    if (claims.exp) body["exp"] = *claims.exp;
    if (!claims.jti.empty()) body["jti"] = claims.jti;
    if (claims.iat) body["iat"] = *claims.iat;
    if (!claims.iss.empty()) body["iss"] = claims.iss;
    if (claims.nbf) body["nbf"] = *claims.nbf;
    if (!claims.sub.empty()) body["sub"] = claims.sub;
    const std::string input = common::Base64URLEncode(boost::json::serialize(header)) + "." +
                              common::Base64URLEncode(boost::json::serialize(body));

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The init call fills in this key context and it stays owned by the digest context, so it is
    // not freed here; it is only needed to switch the padding.
    EVP_PKEY_CTX* context = nullptr;
    if (EVP_DigestSignInit_ex(digest.get(), &context, "SHA256", nullptr, nullptr, key.Get(), nullptr) != 1) {
        throw std::runtime_error("sign init failed");
    }
    // Padding must be set after init and before signing. Any alg other than PS256, including HS256
    // or none, still yields a PKCS#1 v1.5 RSA signature, so only the header names the algorithm.
    if (alg == "PS256" && (EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PSS_PADDING) != 1 ||
                           EVP_PKEY_CTX_set_rsa_pss_saltlen(context, 32) != 1)) {
        throw std::runtime_error("PSS setup failed");
    }
    std::size_t size = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(input.data());
    // The first call, with no buffer, only reports the largest possible signature size; the second
    // writes the signature and may lower size, hence the resize.
    if (EVP_DigestSign(digest.get(), nullptr, &size, data, input.size()) != 1) throw std::runtime_error("sign failed");
    std::string signature(size, '\0');
    if (EVP_DigestSign(digest.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, data, input.size()) !=
        1) {
        throw std::runtime_error("sign failed");
    }
    signature.resize(size);
    return input + "." + common::Base64URLEncode(signature);
}

// Both halves use standard Base64, not the URL-safe form used inside the token.
protocol::TaskAgentPublicKey PublicKeyOf(const common::RsaPrivateKey& key) {
    return protocol::TaskAgentPublicKey{.Exponent = common::Base64Encode(key.PublicExponentBytes()),
                                        .Modulus = common::Base64Encode(key.ModulusBytes())};
}

}  // namespace skerrow::devservice
