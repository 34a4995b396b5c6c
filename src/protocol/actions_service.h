// The Actions service as the runner meets it.
//
// The service is a remote party, not part of this program. The runner
// reaches these families of endpoints, each specified call by call where
// the call is made:
//
//   registration API       registration/removal tokens from a personal access
//                          token, runner-registration (tenant URL + token),
//                          runner groups, register/list/delete runners
//   OAuth token endpoint   client-credentials grant, JWT assertion signed
//                          with the runner's registered key
//   classic task endpoints located by resource GUID through connection data:
//                          pools and agents, sessions, message queue, acquire
//                          job, renew lease, timeline, logs, console lines,
//                          job events
//   broker and run service session, message, acknowledge; acquirejob,
//                          renewjob, completejob
//   results service        signed log-blob URLs, step updates; append blobs
//                          created, appended and sealed by PUT
//   live console feed      a WebSocket taking JSON batches of log lines
//   action resolution      action references to tarball URLs and commit ids;
//                          gzip-compressed tar downloads
//
// What the runner relies on beyond each call's fields:
//   - an answer outside 200-299 is a failure whose body names the service's
//     exception ("typeKey"); a removed runner is known by its status and
//     that name or by the token exchange's refusal (an error of kind
//     NotExist: see Authorize and VssConnection), other cases
//     by the names below in the error text;
//   - 400 or 401 to a classic call means the bearer token must be renewed;
//   - the message poll is held open until a message arrives or the service's
//     wait ends, and an answer without content means no message;
//   - a session may carry an RSA-wrapped AES key or a broker migration;
//   - a job stays assigned while its lease is renewed every 60 seconds, and
//     ends at the service with the job-completed event or completejob.
#pragma once

#include <chrono>
#include <string_view>

namespace skerrow::protocol {

// Exception names the runner searches service error texts for.
inline constexpr std::string_view kSessionExpiredException = "TaskAgentSessionExpiredException";
inline constexpr std::string_view kAccessDeniedException = "AccessDeniedException";
inline constexpr std::string_view kAgentNotFoundException = "TaskAgentNotFoundException";
inline constexpr std::string_view kInvalidClient = "invalid_client";
inline constexpr std::string_view kInvalidGrant = "invalid_grant";

// How often a job's lease is renewed.
inline constexpr auto kJobLeaseRenewInterval = std::chrono::seconds(60);

}  // namespace skerrow::protocol
