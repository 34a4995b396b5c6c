/*
 * Builds compact JWTs. signingInput joins the base64url header and claims with a dot, and the
 * signature over those exact bytes is base64url-encoded and appended after a second dot. Sign uses
 * OpenSSL's digest-sign with SHA-256 and switches the key context to PSS for PS256. SignHS256 uses
 * a single HMAC call. Failures are reported through OpenSSLError.
 */
#include "common/jwt.h"

#include <memory>

#include <fmt/core.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "common/base64.h"
#include "common/openssl_error.h"

namespace common::jwt {

namespace {

std::string signingInput(std::string_view algorithm, std::string_view claimsJSON) {
    // Braces are doubled for fmt; the algorithm name goes in without JSON escaping, and the
    // callers here pass only fixed names.
    auto header = fmt::format(R"({{"alg":"{}","typ":"JWT"}})", algorithm);
    return Base64URLEncode(header) + "." + Base64URLEncode(claimsJSON);
}

}  // namespace

// Any value other than PS256 is named RS256.
std::string_view AlgorithmName(Algorithm algorithm) { return algorithm == Algorithm::PS256 ? "PS256" : "RS256"; }

Result<std::string> Sign(Algorithm algorithm, std::string_view claimsJSON, const RsaPrivateKey& key) {
    if (!key.Valid()) return Fail("cannot sign a token without a private key");
    auto input = signingInput(AlgorithmName(algorithm), claimsJSON);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* pctx = nullptr;
    // pctx is filled in here and owned by ctx; the PSS settings below act on it.
    if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key.Get()) != 1) {
        return Fail(OpenSSLError("failed to sign token"));
    }
    // PS256 needs PSS padding, a salt as long as the digest (32 bytes for SHA-256) and MGF1 over
    // SHA-256; RS256 keeps the default PKCS#1 v1.5 padding.
    if (algorithm == Algorithm::PS256 && (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
                                          EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1 ||
                                          EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) != 1)) {
        return Fail(OpenSSLError("failed to sign token"));
    }
    std::size_t length = 0;
    auto data = reinterpret_cast<const unsigned char*>(input.data());
    // With a null buffer this call only reports the maximum signature size, e.g. 256 bytes for a
    // 2048-bit key.
    if (EVP_DigestSign(ctx.get(), nullptr, &length, data, input.size()) != 1) {
        return Fail(OpenSSLError("failed to sign token"));
    }
    std::string signature(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data, input.size()) !=
        1) {
        return Fail(OpenSSLError("failed to sign token"));
    }
    // The real signature may be shorter than that maximum, so the string is trimmed to the length
    // written.
    signature.resize(length);
    return input + "." + Base64URLEncode(signature);
}

Result<std::string> SignHS256(std::string_view claimsJSON, std::string_view secret) {
    // An empty secret is refused before any OpenSSL call.
    if (secret.empty()) return Fail("cannot sign a token without a signing key");
    auto input = signingInput("HS256", claimsJSON);
    unsigned char digest[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    // EVP_Q_mac returns null on failure; on success length is 32 for SHA-256.
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret.data(), secret.size(),
                  reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest, sizeof digest,
                  &length) == nullptr) {
        return Fail(OpenSSLError("failed to sign token"));
    }
    return input + "." + Base64URLEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace common::jwt
