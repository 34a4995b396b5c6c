/*
 * Turns a queue message's body into plain text, deciphering it with the session key only when the
 * message carries an IV.
 */
#include "protocol/task_agent_message.h"

#include "common/base64.h"
#include "common/crypto_cipher.h"

namespace skerrow::protocol {

common::Result<std::string> TaskAgentMessage::DecryptBody(std::string_view sessionKey) const {
    if (IV.empty()) return Body;
    auto iv = common::Base64Decode(IV);
    if (!iv) return common::Fail(iv.error());
    auto ciphertext = common::Base64Decode(Body);
    if (!ciphertext) return common::Fail(ciphertext.error());
    auto plain = common::AesCbcDecrypt(sessionKey, *iv, *ciphertext);
    if (!plain) return common::Fail(plain.error());
    std::string text = std::move(*plain);
    auto n = static_cast<unsigned char>(text.back());
    // A last byte n in 1..16 whose final n bytes all equal n counts as padding; for example, a
    // tail of three 0x03 bytes is cut, and any other tail is kept.
    if (n >= 1 && n <= 16 && n <= text.size() &&
        text.find_first_not_of(static_cast<char>(n), text.size() - n) == std::string::npos) {
        text.resize(text.size() - n);
    }
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return text;
}

}  // namespace skerrow::protocol
