/*
 * Turns a registered base64 modulus and exponent into an OpenSSL public key, then uses it to check
 * SHA-256 signatures and to wrap data with RSA-OAEP. FromPublicKey decodes both numbers to BIGNUMs
 * and passes them as parameters to EVP_PKEY_fromdata. It runs OpenSSL's public-key check before
 * handing the key out. The EVP_PKEY sits in a shared_ptr, so copies of RsaPublicKey share it and
 * the last copy frees it; each verify or encrypt call builds and frees its own context.
 */
#include "devservice/crypto/rsa_public_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "common/base64.h"
#include "common/openssl_error.h"

namespace skerrow::devservice {

namespace {

// Lets unique_ptr call an OpenSSL free function chosen at compile time, with no function pointer
// stored per object.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using BigNumber = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using PKeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

common::Result<BigNumber> decodeNumber(std::string_view name, std::string_view base64) {
    auto bytes = common::Base64Decode(base64);
    if (!bytes) return common::Fail(common::Error::Wrap(fmt::format("invalid {}", name), bytes.error()));
    // A zero-length number is refused here rather than being read as zero.
    if (bytes->empty()) return common::Fail(common::Errorf("invalid {}: empty", name));
    // The bytes are read as an unsigned big-endian integer.
    BigNumber number(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes->data()), static_cast<int>(bytes->size()),
                               nullptr));
    if (!number) return common::Fail(common::OpenSSLError(fmt::format("invalid {}", name)));
    return number;
}

}  // namespace

RsaPublicKey::RsaPublicKey(evp_pkey_st* key) : key_(key, EVP_PKEY_free) {}

common::Result<RsaPublicKey> RsaPublicKey::FromPublicKey(const protocol::TaskAgentPublicKey& key) {
    auto modulus = decodeNumber("modulus", key.Modulus);
    if (!modulus) return common::Fail(modulus.error());
    auto exponent = decodeNumber("exponent", key.Exponent);
    if (!exponent) return common::Fail(exponent.error());

    const ParamBuilder builder(OSSL_PARAM_BLD_new());
    if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus->get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent->get()) != 1) {
        return common::Fail(common::OpenSSLError("failed to build RSA public key"));
    }
    const Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    const PKeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return common::Fail(common::OpenSSLError("invalid RSA public key"));
    }
    // Wrapped before the check, so the shared_ptr frees raw if the check fails.
    RsaPublicKey parsed(raw);
    const PKeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, raw, nullptr));
    // Rejects numbers that decode and build but do not form a valid RSA public key.
    if (!check || EVP_PKEY_public_check(check.get()) != 1) {
        return common::Fail(common::OpenSSLError("invalid RSA public key"));
    }
    return parsed;
}

bool RsaPublicKey::VerifySHA256(std::string_view data, std::string_view signature, SignaturePadding padding) const {
    const auto verify = [&] {
        const DigestContext digest(EVP_MD_CTX_new());
        EVP_PKEY_CTX* context = nullptr;  // owned by digest
        if (!digest ||
            EVP_DigestVerifyInit_ex(digest.get(), &context, "SHA256", nullptr, nullptr, key_.get(), nullptr) != 1) {
            return false;
        }
        // PSS needs the padding, the MGF1 hash and the salt length set on the context made by the
        // init; PKCS#1 v1.5 needs none of these. The 32-byte salt equals the SHA-256 output
        // length.
        if (padding == SignaturePadding::PSS && (EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PSS_PADDING) != 1 ||
                                                 EVP_PKEY_CTX_set_rsa_mgf1_md_name(context, "SHA256", nullptr) != 1 ||
                                                 EVP_PKEY_CTX_set_rsa_pss_saltlen(context, 32) != 1)) {
            return false;
        }
        return EVP_DigestVerify(digest.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                                data.size()) == 1;
    };
    // Run as a lambda so that the error queue is cleared after every one of its return paths,
    // failed inits included.
    const bool valid = verify();
    ERR_clear_error();  // a refused signature leaves reasons in the thread's queue
    return valid;
}

common::Result<std::string> RsaPublicKey::EncryptOAEP(std::string_view plain, bool sha256) const {
    const PKeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    // The same hash serves OAEP and MGF1; sha256 false gives SHA-1 for both.
    const EVP_MD* digest = sha256 ? EVP_sha256() : EVP_sha1();
    if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), digest) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), digest) != 1) {
        return common::Fail(common::OpenSSLError("failed to wrap key"));
    }
    const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
    std::size_t length = 0;
    // A first call with a null output only reports the needed length, the modulus size in bytes:
    // 256 for a 2048-bit key. With that key and SHA-256, OAEP takes at most 256 - 2*32 - 2 = 190
    // bytes of plain, so a 32-byte session key fits.
    if (EVP_PKEY_encrypt(context.get(), nullptr, &length, in, plain.size()) != 1) {
        return common::Fail(common::OpenSSLError("failed to wrap key"));
    }
    std::string wrapped(length, '\0');
    if (EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(wrapped.data()), &length, in, plain.size()) !=
        1) {
        return common::Fail(common::OpenSSLError("failed to wrap key"));
    }
    // The second call sets length to the bytes actually written, and the string is trimmed to it.
    wrapped.resize(length);
    return wrapped;
}

}  // namespace skerrow::devservice
