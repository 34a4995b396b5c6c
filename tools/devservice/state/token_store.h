// Every credential the service accepts: the personal access tokens it was
// started with, and the tokens it issues (registration and remove tokens,
// service tokens handed out by runner-registration, OAuth access tokens),
// each with its scope and expiry.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace skerrow::devservice {

enum class TokenKind {
    Registration,  // trades for a service token with the event "register"
    Remove,        // trades for a service token with the event "remove"; deletes runners
    Service,       // registration-time bearer token of one scope
    Access,        // OAuth access token of one runner
};

struct TokenGrant {
    TokenKind kind = TokenKind::Registration;
    std::string scope;     // empty: good for every scope
    std::string clientID;  // Access: the runner's OAuth client
    std::chrono::system_clock::time_point expires;

    // True when the grant may be used for the scope.
    bool Covers(std::string_view forScope) const { return scope.empty() || scope == forScope; }
};

struct IssuedToken {
    std::string token;
    std::chrono::system_clock::time_point expires;
};

// How long issued tokens stay valid.
inline constexpr std::chrono::seconds kTokenLifetime{3600};

// Safe to use from any thread.
class TokenStore {
public:
    // Registration tokens given at start are good for every scope and do not expire.
    TokenStore(const std::vector<std::string>& personalAccessTokens,
               const std::vector<std::string>& registrationTokens);

    bool IsPersonalAccessToken(std::string_view token) const;
    IssuedToken Issue(TokenKind kind, std::string scope, std::string clientID = {});
    // The grant of a token of this kind that has not expired.
    std::optional<TokenGrant> Find(TokenKind kind, std::string_view token) const;
    // Every access token stops being valid; gives how many did.
    std::size_t ExpireAccessTokens();

private:
    void dropExpired(std::chrono::system_clock::time_point now);

    const std::set<std::string, std::less<>> personalAccessTokens_;
    mutable std::mutex mu_;
    std::map<std::string, TokenGrant, std::less<>> tokens_;  // guarded by mu_
};

}  // namespace skerrow::devservice
