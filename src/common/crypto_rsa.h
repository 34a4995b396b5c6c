// An RSA private key: generation, PKCS#1 DER encoding and decoding, and the
// public numbers the service is told.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace common {

// The numbers of a private key, each as big-endian unsigned bytes.
struct RsaParameters {
    std::string Modulus;
    std::string Exponent;  // public exponent
    std::string D;         // private exponent
    std::string P;
    std::string Q;
    std::string DP;        // d mod (p-1)
    std::string DQ;        // d mod (q-1)
    std::string InverseQ;  // q^-1 mod p
};

// Copies share the one key. The key material is never printed: there is no
// formatting for this type, and errors carry only OpenSSL's reasons.
class RsaPrivateKey {
public:
    // An empty key: Valid() is false and every operation fails.
    RsaPrivateKey() = default;

    static Result<RsaPrivateKey> Generate(int bits);
    // Decodes the "RSA PRIVATE KEY" structure of PKCS#1 (not PKCS#8); the key
    // must be consistent and the input must hold nothing else.
    static Result<RsaPrivateKey> ParsePKCS1DER(std::string_view der);

    // A key from its numbers; they must fit together.
    static Result<RsaPrivateKey> FromParameters(const RsaParameters& parameters);

    Result<std::string> MarshalPKCS1DER() const;
    RsaParameters Parameters() const;
    // Big-endian unsigned bytes of the public exponent, without leading zeros.
    std::string PublicExponentBytes() const;
    // Big-endian unsigned bytes of the modulus.
    std::string ModulusBytes() const;

    bool Valid() const { return key_ != nullptr; }
    // For the code that signs, decrypts and encodes with this key.
    evp_pkey_st* Get() const { return key_.get(); }

private:
    explicit RsaPrivateKey(evp_pkey_st* key);
    std::string bigNumber(const char* name) const;

    std::shared_ptr<evp_pkey_st> key_;
};

}  // namespace common
