/*
 * Wraps an OpenSSL EVP_PKEY that holds an RSA key pair: generating one, decoding and encoding the
 * PKCS#1 DER private-key form, building a key from its eight numbers and reading them back. Each
 * path that makes a key hands the raw EVP_PKEY to the private constructor, whose shared_ptr frees
 * it with EVP_PKEY_free, so copies share one key. Parsing and building both run OpenSSL's pairwise
 * check, and parsing also re-encodes through MarshalPKCS1DER to demand an exact round trip. The
 * number readers go through bigNumber.
 */
#include "common/crypto_rsa.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <vector>

#include "common/openssl_error.h"

namespace common {

namespace {

// Takes the free function as a template argument, so each unique_ptr alias below stores no
// function pointer and is tied to its matching free.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PKeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using DecoderContext = std::unique_ptr<OSSL_DECODER_CTX, Deleter<OSSL_DECODER_CTX, OSSL_DECODER_CTX_free>>;
using EncoderContext = std::unique_ptr<OSSL_ENCODER_CTX, Deleter<OSSL_ENCODER_CTX, OSSL_ENCODER_CTX_free>>;
using BigNumber = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;

}  // namespace

RsaPrivateKey::RsaPrivateKey(evp_pkey_st* key) : key_(key, EVP_PKEY_free) {}

Result<RsaPrivateKey> RsaPrivateKey::Generate(int bits) {
    // Sizes of zero or below are refused here, before the cast to size_t would turn a negative
    // count into a huge one.
    if (bits <= 0) return Fail(Errorf("invalid RSA key size {}", bits));
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
    if (key == nullptr) return Fail(OpenSSLError("failed to generate RSA key"));
    return RsaPrivateKey(key);
}

Result<RsaPrivateKey> RsaPrivateKey::ParsePKCS1DER(std::string_view der) {
    EVP_PKEY* key = nullptr;
    const DecoderContext decoder(OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "type-specific", "RSA", EVP_PKEY_KEYPAIR,
                                                               nullptr, nullptr));
    if (!decoder) return Fail(OpenSSLError("failed to set up the PKCS#1 decoder"));
    auto data = reinterpret_cast<const unsigned char*>(der.data());
    size_t left = der.size();
    if (OSSL_DECODER_from_data(decoder.get(), &data, &left) != 1 || key == nullptr) {
        return Fail(OpenSSLError("failed to parse PKCS#1 RSA private key"));
    }
    // Wrapping the key before the remaining checks makes the RsaPrivateKey own it, so each early
    // Fail below frees it.
    RsaPrivateKey parsed(key);
    // left counts the input bytes the decoder did not consume; for example, a key followed by 2
    // extra bytes leaves 2 and is refused.
    if (left != 0) return Fail(Errorf("failed to parse PKCS#1 RSA private key: {} bytes of trailing data", left));
    const PKeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    // The pairwise check confirms that the private and public halves belong together, which
    // rejects numbers that decode but do not form a key.
    if (!check || EVP_PKEY_pairwise_check(check.get()) != 1) {
        return Fail(OpenSSLError("invalid PKCS#1 RSA private key"));
    }
    // The decoder also takes other structures (PKCS#8) and lax encodings; the
    // input must be exactly the key's PKCS#1 DER form.
    if (parsed.MarshalPKCS1DER() != der) {
        return Fail("failed to parse PKCS#1 RSA private key: not the RSAPrivateKey structure in DER");
    }
    return parsed;
}

Result<std::string> RsaPrivateKey::MarshalPKCS1DER() const {
    if (!Valid()) return Fail("cannot encode an empty RSA key");
    // Selecting the key pair with the type-specific DER structure gives the PKCS#1 RSAPrivateKey
    // form, the form ParsePKCS1DER compares against.
    const EncoderContext encoder(OSSL_ENCODER_CTX_new_for_pkey(key_.get(), EVP_PKEY_KEYPAIR, "DER", "type-specific",
                                                               nullptr));
    if (!encoder) return Fail(OpenSSLError("failed to set up the PKCS#1 encoder"));
    unsigned char* data = nullptr;
    size_t length = 0;
    if (OSSL_ENCODER_to_data(encoder.get(), &data, &length) != 1) {
        return Fail(OpenSSLError("failed to encode PKCS#1 RSA private key"));
    }
    std::string der(reinterpret_cast<const char*>(data), length);
    // The encoder's buffer holds private-key bytes, so it is wiped as it is freed once copied into
    // der.
    OPENSSL_clear_free(data, length);
    return der;
}

Result<RsaPrivateKey> RsaPrivateKey::FromParameters(const RsaParameters& parameters) {
    const std::pair<const char*, const std::string*> numbers[] = {
        {OSSL_PKEY_PARAM_RSA_N, &parameters.Modulus},    {OSSL_PKEY_PARAM_RSA_E, &parameters.Exponent},
        {OSSL_PKEY_PARAM_RSA_D, &parameters.D},          {OSSL_PKEY_PARAM_RSA_FACTOR1, &parameters.P},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, &parameters.Q},    {OSSL_PKEY_PARAM_RSA_EXPONENT1, &parameters.DP},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, &parameters.DQ}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &parameters.InverseQ},
    };
    std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>> builder(OSSL_PARAM_BLD_new());
    // values owns every BIGNUM, clears each one when it is freed, and keeps them alive until the
    // builder has turned them into params.
    std::vector<BigNumber> values;
    if (!builder) return Fail(OpenSSLError("failed to build RSA key"));
    for (const auto& [name, bytes] : numbers) {
        // Each of the eight numbers must be present; an empty one fails with the parameter's name
        // instead of building a partial key.
        if (bytes->empty()) return Fail(Errorf("failed to build RSA key: {} is missing", name));
        values.emplace_back(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes->data()),
                                      static_cast<int>(bytes->size()), nullptr));
        if (!values.back() || OSSL_PARAM_BLD_push_BN(builder.get(), name, values.back().get()) != 1) {
            return Fail(OpenSSLError("failed to build RSA key"));
        }
    }
    std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>> params(OSSL_PARAM_BLD_to_param(builder.get()));
    const PKeyContext ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        return Fail(OpenSSLError("failed to build RSA key"));
    }
    // As in ParsePKCS1DER, the key is owned before the check, so a failed check frees it.
    RsaPrivateKey built(key);
    const PKeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!check || EVP_PKEY_pairwise_check(check.get()) != 1) return Fail(OpenSSLError("invalid RSA key parameters"));
    return built;
}

// Reads each number through bigNumber, so an empty key or a number OpenSSL cannot supply leaves
// that field empty.
RsaParameters RsaPrivateKey::Parameters() const {
    RsaParameters parameters;
    parameters.Modulus = bigNumber(OSSL_PKEY_PARAM_RSA_N);
    parameters.Exponent = bigNumber(OSSL_PKEY_PARAM_RSA_E);
    parameters.D = bigNumber(OSSL_PKEY_PARAM_RSA_D);
    parameters.P = bigNumber(OSSL_PKEY_PARAM_RSA_FACTOR1);
    parameters.Q = bigNumber(OSSL_PKEY_PARAM_RSA_FACTOR2);
    parameters.DP = bigNumber(OSSL_PKEY_PARAM_RSA_EXPONENT1);
    parameters.DQ = bigNumber(OSSL_PKEY_PARAM_RSA_EXPONENT2);
    parameters.InverseQ = bigNumber(OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    return parameters;
}

std::string RsaPrivateKey::PublicExponentBytes() const { return bigNumber(OSSL_PKEY_PARAM_RSA_E); }

std::string RsaPrivateKey::ModulusBytes() const { return bigNumber(OSSL_PKEY_PARAM_RSA_N); }

std::string RsaPrivateKey::bigNumber(const char* name) const {
    BIGNUM* raw = nullptr;
    // Any failure, an empty key included, gives an empty string and no error.
    if (!Valid() || EVP_PKEY_get_bn_param(key_.get(), name, &raw) != 1) return {};
    const BigNumber number(raw);
    // BN_num_bytes counts bytes without leading zeros, so an exponent of 65537 gives three bytes,
    // 01 00 01, and a zero gives an empty string.
    std::string bytes(static_cast<size_t>(BN_num_bytes(number.get())), '\0');
    BN_bn2bin(number.get(), reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

}  // namespace common
