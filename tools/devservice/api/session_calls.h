// What the classic and the broker session routes share: opening a session
// with its wrapped key, finding the caller's session, and long polls.
#pragma once

#include <expected>
#include <string_view>

#include "devservice/server/http_message.h"
#include "devservice/state/config_store.h"
#include "devservice/state/message_queues.h"
#include "devservice/state/runner_store.h"
#include "protocol/task_agent_session.h"

namespace skerrow::devservice {

// A new session of the runner, answered as the session record: a new
// SessionID and a fresh AES key wrapped with RSA-OAEP under the runner's
// registered key (SHA-256 and UseFipsEncryption when the service is set to
// FIPS, else SHA-1). OwnerName comes from the request's record.
std::expected<protocol::TaskAgentSession, Response> OpenSession(const ConfigStore& config, MessageQueues& queues,
                                                                const RunnerRecord& runner,
                                                                const protocol::TaskAgentSession& requested,
                                                                SessionKind kind);

// The session of the runner with this id; the refusal when it does not exist
// (TaskAgentSessionExpiredException) or is another runner's (AccessDeniedException).
std::expected<Session, Response> SessionOfRunner(const MessageQueues& queues, const RunnerRecord& runner,
                                                 std::string_view sessionID);

// The session record of the request's body, or the 400 answer that refuses it.
std::expected<protocol::TaskAgentSession, Response> RequestedSession(const Request& request);

// Polls the session's queue for the request: the message, 204 when the hold
// time ends, the session's end or a denial as errors. take: a delivered
// message leaves the queue.
void PollMessages(const ConfigStore& config, MessageQueues& queues, const Request& request, const Session& session,
                  bool take, const Responder& respond);

// The refusal of a call with a session that does not exist (any more).
Response SessionGone(std::string_view sessionID);

// The refusal of a call whose bearer token is not a runner's.
Response NotARunner();

}  // namespace skerrow::devservice
