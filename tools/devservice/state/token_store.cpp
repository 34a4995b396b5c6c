/*
 * Keeps issued credentials in one map keyed by token string and guarded by the mutex, beside a
 * fixed personal-access-token set read without locking. Issue mints a prefixed random token and
 * prunes expired grants; Find also rejects expired entries not yet pruned.
 */
#include "devservice/state/token_store.h"

#include "common/uuid.h"

namespace skerrow::devservice {

namespace {

std::string_view prefixOf(TokenKind kind) {
    switch (kind) {
    case TokenKind::Registration: return "REG";
    case TokenKind::Remove: return "REM";
    case TokenKind::Service: return "SVC";
    case TokenKind::Access: return "ACC";
    }
    // Only an out-of-range kind value reaches here.
    return "";
}

// The kind's prefix and 122 random bits in hexadecimal.
std::string newToken(TokenKind kind) {
    std::string token(prefixOf(kind));
    for (char c : common::NewUUID()) {
        // Dropping the UUID's dashes leaves only hex digits after the prefix.
        if (c != '-') token += c;
    }
    return token;
}

}  // namespace

TokenStore::TokenStore(const std::vector<std::string>& personalAccessTokens,
                       const std::vector<std::string>& registrationTokens)
    : personalAccessTokens_(personalAccessTokens.begin(), personalAccessTokens.end()) {
    for (const auto& token : registrationTokens) {
        // A duplicate token reuses its entry; the empty scope covers every scope and the maximum
        // expiry is never reached, so pruning keeps it.
        TokenGrant& grant = tokens_[token];
        grant.kind = TokenKind::Registration;
        grant.expires = std::chrono::system_clock::time_point::max();
    }
}

bool TokenStore::IsPersonalAccessToken(std::string_view token) const { return personalAccessTokens_.contains(token); }

IssuedToken TokenStore::Issue(TokenKind kind, std::string scope, std::string clientID) {
    const auto now = std::chrono::system_clock::now();
    IssuedToken issued{.token = newToken(kind), .expires = now + kTokenLifetime};
    const std::lock_guard lock(mu_);
    // Pruning on each issue stops dead grants from piling up in the map.
    dropExpired(now);
    tokens_[issued.token] =
        TokenGrant{.kind = kind, .scope = std::move(scope), .clientID = std::move(clientID), .expires = issued.expires};
    return issued;
}

std::optional<TokenGrant> TokenStore::Find(TokenKind kind, std::string_view token) const {
    const std::lock_guard lock(mu_);
    const auto found = tokens_.find(token);
    if (found == tokens_.end() || found->second.kind != kind ||
        found->second.expires <= std::chrono::system_clock::now()) {
        return std::nullopt;
    }
    return found->second;
}

std::size_t TokenStore::ExpireAccessTokens() {
    const std::lock_guard lock(mu_);
    // Erases access grants outright, expired or not, so Find then refuses them.
    return std::erase_if(tokens_, [](const auto& entry) { return entry.second.kind == TokenKind::Access; });
}

void TokenStore::dropExpired(std::chrono::system_clock::time_point now) {
    std::erase_if(tokens_, [now](const auto& entry) { return entry.second.expires <= now; });
}

}  // namespace skerrow::devservice
