/*
 * Decides which request headers survive a redirect hop. None leave the first host's site, and
 * credentials are also dropped on a move from HTTPS to another scheme or, when asked, on a move to
 * a subdomain.
 */
#include "common/http_redirect.h"

#include "common/strings.h"

namespace common::http {

namespace {

bool isHTTPS(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    return url.size() >= kScheme.size() && EqualFold(url.substr(0, kScheme.size()), kScheme);
}

}  // namespace

Headers RedirectHeaders(const Headers& headers, std::string_view firstHost, const std::string& fromURL,
                        const std::string& targetURL, bool credentialsToFirstHostOnly) {
    const auto targetHost = URLHost(targetURL);
    if (!SameSiteForRedirect(firstHost, targetHost)) return {};
    Headers kept = headers;
    if ((isHTTPS(fromURL) && !isHTTPS(targetURL)) || (credentialsToFirstHostOnly && targetHost != firstHost)) {
        std::erase_if(kept, [](const auto& h) {
            return EqualFold(h.first, "Authorization") || EqualFold(h.first, "Cookie");
        });
    }
    return kept;
}

}  // namespace common::http
