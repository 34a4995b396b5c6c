// One open message session of a runner: creation (classic queue or broker),
// loading a stored one, deletion, polling, acknowledging, and the session's
// AES key for encrypted message bodies.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/context.h"
#include "common/error.h"
#include "protocol/task_agent_message.h"
#include "protocol/task_agent_session.h"
#include "protocol/vss_connection.h"

namespace skerrow::protocol {

// What a runner reports with every poll.
inline constexpr std::string_view kStatusOnline = "Online";
inline constexpr std::string_view kStatusBusy = "Busy";

// The broker base URL of an agent: its "ServerUrlV2" property, without one
// trailing "/", when "UseV2Flow" is true; nothing otherwise.
std::optional<std::string> BrokerURL(const TaskAgent& agent);

class AgentMessageConnection {
public:
    AgentMessageConnection(std::shared_ptr<VssConnection> connection, TaskAgentSession session,
                           std::string serverV2URL);

    std::shared_ptr<VssConnection> Connection;
    protocol::TaskAgentSession TaskAgentSession;
    std::string Status{kStatusOnline};
    std::string ServerV2URL;  // the broker of this session; empty for the classic queue

    // Ends the session at the service.
    common::Status Delete(const common::Context& ctx);
    // One poll; end-of-data when the service had no message.
    common::Result<TaskAgentMessage> GetSingleMessage(const common::Context& ctx);
    // Polls until a message arrives (deleted or acknowledged, a broker
    // migration resolved) or ctx ends. A message that arrived is handed
    // over even when ctx ends while it is deleted.
    common::Result<TaskAgentMessage> GetNextMessage(const common::Context& ctx);
    // Removes a classic message; acknowledges a broker's job request.
    common::Status DeleteMessage(const common::Context& ctx, const TaskAgentMessage& message);

    // The AES key of the session, unwrapped on first use and kept.
    common::Result<std::string> SessionKey();

private:
    // The four query values of a broker poll or acknowledgement.
    common::url::Values brokerQuery() const;

    std::mutex keyMutex_;
    std::optional<std::string> key_;
};

// Creates a session for the connection's agent, at its broker when it has
// one, else in the classic queue (which may send the runner to a broker).
common::Result<std::unique_ptr<AgentMessageConnection>> CreateSession(const common::Context& ctx,
                                                                      std::shared_ptr<VssConnection> connection);
common::Result<std::unique_ptr<AgentMessageConnection>> CreateSessionExt(const common::Context& ctx,
                                                                         std::shared_ptr<VssConnection> connection,
                                                                         std::string url);
// A stored session, without any call to the service.
std::unique_ptr<AgentMessageConnection> LoadSession(std::shared_ptr<VssConnection> connection,
                                                    const TaskAgentSession& session);

// The plain body of a message of this session.
common::Result<std::string> Decrypt(const TaskAgentMessage& message, AgentMessageConnection& connection);
// Replaces a "BrokerMigration" message by the broker's message; other
// messages are left alone.
common::Status FetchBrokerIfNeeded(TaskAgentMessage& message, const common::Context& ctx,
                                   AgentMessageConnection& connection);

}  // namespace skerrow::protocol
