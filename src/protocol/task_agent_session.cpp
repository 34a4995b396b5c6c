/*
 * Derives a session's AES key from its stored base64 value, unwrapping it with the runner's RSA
 * private key when the value is marked encrypted.
 */
#include "protocol/task_agent_session.h"

#include "common/base64.h"
#include "common/crypto_cipher.h"

namespace skerrow::protocol {

common::Result<std::string> TaskAgentSession::GetSessionKey(const common::RsaPrivateKey& privateKey) const {
    auto value = common::Base64Decode(EncryptionKey.Value);
    if (!value) return common::Fail(value.error());
    std::string key = std::move(*value);
    if (EncryptionKey.Encrypted) {
        auto unwrapped = common::RsaOaepDecrypt(privateKey, key, UseFipsEncryption);
        if (!unwrapped) return common::Fail(unwrapped.error());
        key = std::move(*unwrapped);
    }
    // Only the AES-128, -192 and -256 key lengths pass, so a bad key fails here rather than later
    // at decryption.
    if (key.size() != 16 && key.size() != 24 && key.size() != 32) {
        return common::Fail(common::Errorf("crypto/aes: invalid key size {}", key.size()));
    }
    return key;
}

}  // namespace skerrow::protocol
