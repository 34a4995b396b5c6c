// The message sessions of the runners and their message queues.
//
// A runner has at most one live session (a new one replaces the old) and one
// queue, polled through whichever session it holds. A poll is held until a
// message is there or its hold time ends, without taking a thread while it
// waits. A classic poll leaves the delivered message queued until the runner
// deletes it, so an undeleted message comes again; a broker poll takes it off
// the queue. Bodies that are to be encrypted are encrypted at delivery, under
// the key of the session that polls, so a message queued before a session
// existed reaches the next one.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "protocol/task_agent_message.h"

namespace skerrow::devservice {

enum class SessionKind { Classic, Broker };

struct Session {
    std::string ID;
    std::int64_t RunnerID = 0;
    std::string RunnerName;
    SessionKind Kind = SessionKind::Classic;
    std::string Key;  // the AES key of message bodies
    std::chrono::system_clock::time_point Created;
    std::uint64_t Polls = 0;
    std::string Status;                     // what the runner reported with its last poll
    std::vector<std::string> Acknowledged;  // the runner request ids acknowledged, oldest first
    std::size_t HeldPolls = 0;              // filled in by Sessions(): polls waiting now
};

struct QueuedMessage {
    std::string MessageType;
    std::string Body;
    bool Encrypt = false;  // under the polling session's key; else Body and IV go as they are
    std::string IV;        // sent as given when not encrypted ("" for a plain body)
};

enum class PollEnd {
    Message,      // a message was delivered
    Empty,        // the hold time ended without one
    SessionGone,  // the session does not exist (any more)
    Denied,       // an injected access denial
    Failed,       // the body could not be encrypted
};

struct PollResult {
    PollEnd End = PollEnd::Empty;
    protocol::TaskAgentMessage Message;  // with Message
    std::string Error;                   // with Failed
};

struct PollRequest {
    std::string SessionID;
    std::string Status;  // the runner's status, kept on the session
    bool Take = false;   // broker: a delivered message leaves the queue
    std::chrono::milliseconds Hold{0};
    common::Context Client;  // ends when the client goes: the poll then ends unanswered
};

// How many acknowledged runner request ids a session keeps.
inline constexpr std::size_t kMaxAcknowledged = 1000;

// Safe to use from any thread.
class MessageQueues {
public:
    MessageQueues() = default;
    MessageQueues(const MessageQueues&) = delete;
    MessageQueues& operator=(const MessageQueues&) = delete;
    // Held polls end without an answer.
    ~MessageQueues();

    // A new session of the runner with a new id; its previous session ends.
    Session CreateSession(std::int64_t runnerID, std::string runnerName, SessionKind kind, std::string key);
    std::optional<Session> FindSession(std::string_view sessionID) const;
    std::optional<Session> SessionOf(std::int64_t runnerID) const;
    // The live sessions, oldest first.
    std::vector<Session> Sessions() const;
    // Ends the session; false when there is none with the id.
    bool DeleteSession(std::string_view sessionID);
    // Ends the runner's session; gives its id, nothing when it had none.
    std::optional<std::string> ExpireSession(std::int64_t runnerID);
    // The runner's next count polls end Denied, held ones first.
    void Deny(std::int64_t runnerID, std::int64_t count);
    // Forgets the runner: its session, queue and denials.
    void DropRunner(std::int64_t runnerID);

    // Queues a message for the runner; gives its id (increasing per service).
    std::int64_t Enqueue(std::int64_t runnerID, QueuedMessage message);
    // Removes a queued message of the runner; false when there is none.
    bool DeleteMessage(std::int64_t runnerID, std::int64_t messageID);
    // The runner's queued messages, oldest first.
    std::size_t QueuedCount(std::int64_t runnerID) const;
    // Records a broker acknowledgement on the session; false without the session.
    bool Acknowledge(std::string_view sessionID, std::string runnerRequestID);

    // Polls the session's queue: done gets the outcome once, at once or
    // when a message comes, the hold time ends or the session ends; never
    // when the client goes first.
    void Poll(PollRequest request, std::function<void(PollResult)> done);

private:
    struct Entry {
        std::int64_t ID = 0;
        QueuedMessage Message;
    };
    struct Waiter {
        std::uint64_t ID = 0;
        std::int64_t RunnerID = 0;
        std::string SessionID;
        bool Take = false;
        common::Context Client;
        std::function<void(PollResult)> Done;
        common::DoneRegistration Hold;  // ends the wait when the hold time ends or the client goes
    };
    // Outcomes to hand out and waiters to drop once the lock is released.
    struct Finished {
        std::vector<std::pair<std::function<void(PollResult)>, PollResult>> outcomes;
        std::vector<Waiter> dropped;
        void Run();
    };

    // The outcome of a poll that need not wait; nothing when it must.
    std::optional<PollResult> pollNow(const PollRequest& request);
    // The hold time of a waiting poll ended: answered Empty, or dropped when
    // its client went.
    void endWait(std::uint64_t waiterID, bool clientGone);
    // Ends the held polls of a session that has gone.
    void endSession(const std::string& sessionID, Finished& finished);
    // Ends at most `most` held polls that `which` picks with end; gives how many.
    std::int64_t endWaiters(const std::function<bool(const Waiter&)>& which, PollEnd end, std::int64_t most,
                            Finished& finished);
    // Hands queued messages of the runner to its held polls.
    void deliver(std::int64_t runnerID, Finished& finished);
    PollResult messageFor(const Entry& entry, const Session& session) const;

    mutable std::mutex mu_;
    std::map<std::string, Session, std::less<>> sessions_;  // guarded by mu_
    std::map<std::int64_t, std::deque<Entry>> queues_;      // guarded by mu_
    std::map<std::int64_t, std::int64_t> denials_;          // guarded by mu_
    std::list<Waiter> waiters_;                             // guarded by mu_, oldest first
    std::int64_t nextMessageID_ = 1;                        // guarded by mu_
    std::uint64_t nextWaiterID_ = 1;                        // guarded by mu_
};

}  // namespace skerrow::devservice
