// A message session of a runner with the service, as created, stored in
// "sessions.json" and deleted.
#pragma once

#include <optional>
#include <string>

#include "common/crypto_rsa.h"
#include "common/error.h"
#include "common/json_fields.h"
#include "protocol/task_agent.h"

namespace skerrow::protocol {

struct TaskAgentSessionKey {
    bool Encrypted = false;
    std::string Value;  // standard base64

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"Encrypted", &TaskAgentSessionKey::Encrypted},
                               Field{"Value", &TaskAgentSessionKey::Value});
    }
};

struct BrokerMigration {
    std::string BrokerBaseURL;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"brokerBaseUrl", &BrokerMigration::BrokerBaseURL});
    }
};

struct TaskAgentSession {
    std::string SessionID;
    TaskAgentSessionKey EncryptionKey;
    std::string OwnerName;
    TaskAgent Agent;
    bool UseFipsEncryption = false;
    std::optional<BrokerMigration> BrokerMigrationMessage;

    // The AES key of the session: the key value, unwrapped with RSA-OAEP
    // (SHA-256 when the session uses FIPS encryption, else SHA-1) when it is
    // encrypted; 16, 24 or 32 bytes.
    common::Result<std::string> GetSessionKey(const common::RsaPrivateKey& privateKey) const;

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"SessionID", &TaskAgentSession::SessionID, kOmitEmpty},
                               Field{"EncryptionKey", &TaskAgentSession::EncryptionKey},
                               Field{"OwnerName", &TaskAgentSession::OwnerName},
                               Field{"Agent", &TaskAgentSession::Agent},
                               Field{"UseFipsEncryption", &TaskAgentSession::UseFipsEncryption},
                               Field{"BrokerMigrationMessage", &TaskAgentSession::BrokerMigrationMessage, kOmitEmpty});
    }
};

}  // namespace skerrow::protocol
