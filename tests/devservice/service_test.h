// A DevService called directly, without a server: requests in, answers out
// (held ones later), and the calls that register a runner with it.
#pragma once

#include <gtest/gtest.h>

#include <boost/json/value.hpp>
#include <future>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/crypto_rsa.h"
#include "devservice/dev_service.h"
#include "protocol/runner_settings.h"
#include "protocol/task_agent.h"

namespace skerrow::devservice {

inline constexpr std::string_view kBase = "http://devservice.test";
inline constexpr std::string_view kTenant = "/tenant/octo~hello";
inline constexpr std::string_view kRepository = "/api/v3/repos/octo/hello";

// A classic runner of the repository's default pool and its access token.
struct RegisteredRunner {
    protocol::TaskAgent Agent;
    std::string Authorization;  // "Bearer <access token>"
};

class ServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();

    // The registration URL on the base URL the requests name.
    std::string registrationURL() const;

    // Sends the request; the future gets the answer (a broken promise when
    // the service drops the request unanswered). The client context stands
    // for the connection: ending it is the client going away.
    std::future<Response> send(const std::string& method, std::string_view target,
                               const std::string& authorization = "", const std::string& body = "",
                               const common::Context& client = common::Context::Background(), bool fromLoopback = true);
    // Sends the request and waits for the answer (at most 30 seconds).
    Response call(const std::string& method, std::string_view target, const std::string& authorization = "",
                  const std::string& body = "", bool fromLoopback = true);

    static boost::json::value json(const Response& response);
    static std::string text(const boost::json::value& value);
    static std::string pat();

    // A registration ("registration-token") or remove ("remove-token") token.
    std::string token(std::string_view kind, std::string_view scopePath = kRepository);
    protocol::GitHubAuthResult authenticate(const std::string& event, const std::string& token,
                                            const std::string& url = "");
    Response exchange(const std::string& assertion);
    std::string assertionFor(const common::RsaPrivateKey& key, std::string_view clientID,
                             std::string_view alg = "RS256") const;
    // Registers a classic runner with the key and trades an assertion for its token.
    RegisteredRunner registerRunner(const std::string& name, const common::RsaPrivateKey& key);

    // The scheme and authority every request names ("Host"): where the
    // service's answers send the client (token endpoint, tenant, broker).
    std::string baseURL_{kBase};
    DevService service_{ServiceOptions{}};
    static inline common::RsaPrivateKey key_;
    static inline common::RsaPrivateKey otherKey_;
};

}  // namespace skerrow::devservice
