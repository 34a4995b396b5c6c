// A runner's registered RSA public key: the signature checks made with it, and
// the session keys wrapped for it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "protocol/task_agent.h"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace skerrow::devservice {

enum class SignaturePadding {
    PKCS1v15,  // RSASSA-PKCS1-v1_5
    PSS,       // RSASSA-PSS, MGF1 with SHA-256, 32-byte salt
};

// Copies share the one key.
class RsaPublicKey {
public:
    // From the standard base64 of the big-endian modulus and exponent, as the
    // agent record carries them. The numbers must form a sound public key.
    static common::Result<RsaPublicKey> FromPublicKey(const protocol::TaskAgentPublicKey& key);

    // True when signature is a valid SHA-256 signature of data.
    bool VerifySHA256(std::string_view data, std::string_view signature, SignaturePadding padding) const;

    // plain encrypted with RSA-OAEP, an empty label, and SHA-256 (else SHA-1)
    // for the hash and MGF1.
    common::Result<std::string> EncryptOAEP(std::string_view plain, bool sha256) const;

private:
    explicit RsaPublicKey(evp_pkey_st* key);

    std::shared_ptr<evp_pkey_st> key_;
};

}  // namespace skerrow::devservice
