/*
 * Creates the job's signed token: the key comes from the environment variable, the claims hold a
 * 24-hour window starting at the current whole second plus the scope and IDs, and the claims are
 * serialized to JSON and signed with HS256. The field lists of the two structs give the JSON names
 * of the claims.
 */
#include "quern/runner/job/auth_token.h"

#include <chrono>
#include <tuple>
#include <vector>

#include "common/env.h"
#include "common/json.h"
#include "common/jwt.h"

namespace quern::runner {

namespace {

// One cache scope, serialized under the names "Scope" and "Permission".
struct CacheScope {
    std::string Scope;
    std::int64_t Permission = 0;
    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"Scope", &CacheScope::Scope}, Field{"Permission", &CacheScope::Permission});
    }
};

// The claims, serialized under the names listed in JSONFields, which mix lower-case and
// capitalized keys.
struct ActionsClaims {
    std::int64_t Exp = 0;
    std::int64_t Nbf = 0;
    std::string Ac;
    std::string Scp;
    std::int64_t TaskID = 0;
    std::int64_t RunID = 0;
    std::int64_t JobID = 0;
    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"exp", &ActionsClaims::Exp}, Field{"nbf", &ActionsClaims::Nbf},
                               Field{"ac", &ActionsClaims::Ac}, Field{"scp", &ActionsClaims::Scp},
                               Field{"TaskID", &ActionsClaims::TaskID}, Field{"RunID", &ActionsClaims::RunID},
                               Field{"JobID", &ActionsClaims::JobID});
    }
};

}  // namespace

common::Result<std::string> CreateAuthorizationToken(std::int64_t taskID, std::int64_t runID, std::int64_t jobID) {
    auto key = common::LookupEnv(kTokenSigningKeyVariable);
    // A variable that is set but empty fails the same way as an unset one.
    if (!key || key->empty()) {
        return common::Fail(
            common::Errorf("cannot create the authorization token: the signing key is not configured (set {})",
                           kTokenSigningKeyVariable));
    }
    // Whole seconds since the system clock's epoch, rounded down, so a call at 1000.9 s gives
    // 1000.
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
    ActionsClaims claims;
    // 86400 seconds after nbf, e.g. nbf 1000 gives exp 87400.
    claims.Exp = now + 24 * 60 * 60;
    claims.Nbf = now;
    // The "ac" claim is JSON text inside the claims: an array with one scope.
    claims.Ac = common::json::Marshal(std::vector<CacheScope>{{.Scope = "", .Permission = 2}});
    claims.Scp = fmt::format("Actions.Results:{}:{}", runID, jobID);
    claims.TaskID = taskID;
    claims.RunID = runID;
    claims.JobID = jobID;
    return common::jwt::SignHS256(common::json::Marshal(claims), *key);
}

}  // namespace quern::runner
