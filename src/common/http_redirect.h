// What of a request follows it on a redirect hop. The client (common/http.h)
// applies this to every hop it follows.
#pragma once

#include <string>
#include <string_view>

#include "common/http.h"

namespace common::http {

// The headers of a request that go with it on a redirect hop from fromURL to
// targetURL: none when the target is not of the first request's site (see
// SameSiteForRedirect); without the credentials ("Authorization", "Cookie")
// when the hop steps down from https to plain http, where anyone on the way
// could read them, or, with credentialsToFirstHostOnly, when the target is
// not the first host itself; else all of them.
Headers RedirectHeaders(const Headers& headers, std::string_view firstHost, const std::string& fromURL,
                        const std::string& targetURL, bool credentialsToFirstHostOnly = false);

}  // namespace common::http
