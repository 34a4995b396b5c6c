// The token the engine gives to steps when the service supplies none: a JWT
// (HS256) that the local results and artifact service accepts.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace quern::runner {

// The environment variable that holds the signing key, shared with the
// results and artifact service that verifies the tokens.
inline constexpr const char* kTokenSigningKeyVariable = "QUERN_RESULTS_SIGNING_KEY";

// A token for the job, valid from now for 24 hours, with the claims "scp"
// ("Actions.Results:<runID>:<jobID>"), "TaskID", "RunID", "JobID" and "ac"
// (the cache scopes). Fails when the signing key is not set: there is no
// built-in key.
common::Result<std::string> CreateAuthorizationToken(std::int64_t taskID, std::int64_t runID, std::int64_t jobID);

}  // namespace quern::runner
