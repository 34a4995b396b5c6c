// Signed blob URLs: the service hands out a URL whose query carries an
// expiry and an HMAC-SHA-256 over the path and the expiry, under a key made
// when the service starts; a blob request is served only with a signature
// that checks and has not expired.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace skerrow::devservice {

// How long a signed URL may be used.
inline constexpr std::chrono::minutes kSignedURLLifetime{60};

class BlobSigner {
public:
    BlobSigner();

    // The query, without "?", that makes path a signed URL: "se=<unix time>&sig=<hex>".
    std::string SignedQuery(std::string_view path) const;
    // True when the expiry and signature (the "se" and "sig" query entries)
    // fit the path and the expiry has not passed.
    bool Verify(std::string_view path, std::string_view expiry, std::string_view signature) const;

private:
    std::string sign(std::string_view path, std::string_view expiry) const;

    std::string key_;
};

}  // namespace skerrow::devservice
