/*
 * Decodes a runner instance's stored base64 key into its in-memory RSA private key the first time
 * it is needed.
 */
#include "protocol/runner_settings.h"

#include "common/base64.h"

namespace skerrow::protocol {

common::Status RunnerInstance::EnsurePKey() {
    // An already parsed key is kept, and Key is not read again.
    if (PKey.Valid()) return {};
    auto der = common::Base64Decode(Key);
    if (!der) return common::Fail(der.error());
    auto key = common::RsaPrivateKey::ParsePKCS1DER(*der);
    if (!key) return common::Fail(key.error());
    PKey = std::move(*key);
    return {};
}

}  // namespace skerrow::protocol
