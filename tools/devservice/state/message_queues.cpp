/*
 * Keeps runner sessions, a message queue per runner, pending long polls (waiters) and a per-runner
 * count of polls to deny, all under one mutex. pollNow answers a poll at once when its session is
 * gone, a denial is pending or a message is queued. Otherwise the poll becomes a waiter, which
 * Enqueue (through deliver), Deny, session removal or the end of its hold later finishes. Each
 * path that ends waiters gathers them, and any callbacks to call, in a Finished. It calls Run only
 * after releasing the lock, so no callback runs and no registration ends while mu_ is held. Queued
 * bodies are encrypted with the polling session's key when they are handed out, not when they are
 * queued.
 */
#include "devservice/state/message_queues.h"

#include <algorithm>
#include <limits>

#include "common/uuid.h"
#include "devservice/crypto/message_cipher.h"

namespace skerrow::devservice {

// Callbacks run first, in the order they were collected; the waiters are destroyed only after
// every callback has returned.
void MessageQueues::Finished::Run() {
    for (auto& [done, result] : outcomes) done(std::move(result));
    outcomes.clear();
    dropped.clear();  // their registrations end outside the lock
}

MessageQueues::~MessageQueues() {
    // Pending polls get no answer here: each Done is destroyed with its waiter and never called.
    Finished finished;
    {
        const std::lock_guard lock(mu_);
        for (auto& waiter : waiters_) finished.dropped.push_back(std::move(waiter));
        waiters_.clear();
    }
    finished.Run();
}

Session MessageQueues::CreateSession(std::int64_t runnerID, std::string runnerName, SessionKind kind, std::string key) {
    // Every call gets a fresh id; HeldPolls stays 0 in stored sessions and is filled in only by
    // Sessions.
    Session session{
        .ID = common::NewUUID(),
        .RunnerID = runnerID,
        .RunnerName = std::move(runnerName),
        .Kind = kind,
        .Key = std::move(key),
        .Created = std::chrono::system_clock::now(),
        .Polls = 0,
        .Status = {},
        .Acknowledged = {},
        .HeldPolls = 0,
    };
    Finished finished;
    {
        const std::lock_guard lock(mu_);
        // One session per runner: any earlier session of the same runner is removed, and its
        // waiting polls are answered SessionGone, before the new one is stored.
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if (it->second.RunnerID != runnerID) {
                ++it;
                continue;
            }
            // The id is copied before the erase, because the erase destroys the key it is stored
            // in.
            const std::string old = it->first;
            it = sessions_.erase(it);
            endSession(old, finished);
        }
        sessions_.emplace(session.ID, session);
    }
    finished.Run();
    // Returns a copy; later changes to Polls and Status show only through FindSession, SessionOf
    // or Sessions.
    return session;
}

std::optional<Session> MessageQueues::FindSession(std::string_view sessionID) const {
    const std::lock_guard lock(mu_);
    const auto found = sessions_.find(sessionID);
    if (found == sessions_.end()) return std::nullopt;
    return found->second;
}

std::optional<Session> MessageQueues::SessionOf(std::int64_t runnerID) const {
    const std::lock_guard lock(mu_);
    for (const auto& [id, session] : sessions_) {
        // Because CreateSession keeps one session per runner, the first match is the only one.
        if (session.RunnerID == runnerID) return session;
    }
    return std::nullopt;
}

std::vector<Session> MessageQueues::Sessions() const {
    std::vector<Session> sessions;
    {
        const std::lock_guard lock(mu_);
        for (const auto& [id, session] : sessions_) {
            sessions.push_back(session);
            // HeldPolls is counted from the waiters on each call; it is not stored.
            sessions.back().HeldPolls = static_cast<std::size_t>(std::ranges::count(waiters_, session.ID,
                                                                                    &Waiter::SessionID));
        }
    }
    // Sorted outside the lock by creation time, oldest first.
    std::ranges::sort(sessions, {}, &Session::Created);
    return sessions;
}

bool MessageQueues::DeleteSession(std::string_view sessionID) {
    Finished finished;
    {
        const std::lock_guard lock(mu_);
        const auto found = sessions_.find(sessionID);
        if (found == sessions_.end()) return false;
        sessions_.erase(found);
        endSession(std::string(sessionID), finished);
    }
    finished.Run();
    return true;
}

std::optional<std::string> MessageQueues::ExpireSession(std::int64_t runnerID) {
    // Two separate locked calls: if the session goes between them, DeleteSession returns false and
    // nothing is reported as expired.
    const auto session = SessionOf(runnerID);
    if (!session || !DeleteSession(session->ID)) return std::nullopt;
    return session->ID;
}

void MessageQueues::Deny(std::int64_t runnerID, std::int64_t count) {
    Finished finished;
    {
        const std::lock_guard lock(mu_);
        // The runner's waiting polls use up denials first, oldest waiter first, and only the rest
        // is kept for later polls. Deny(7, 3) with 2 polls waiting ends both as Denied and leaves
        // 1. A count of 0 or below ends no poll and clears any pending denials. A new Deny
        // replaces the leftover count rather than adding to it.
        count -= endWaiters([runnerID](const Waiter& waiter) { return waiter.RunnerID == runnerID; }, PollEnd::Denied,
                            count, finished);
        if (count > 0) denials_[runnerID] = count;
        else denials_.erase(runnerID);
    }
    finished.Run();
}

void MessageQueues::DropRunner(std::int64_t runnerID) {
    // The session goes first, in its own locked call that answers its polls SessionGone; the queue
    // and denials are dropped under a second lock.
    if (const auto session = SessionOf(runnerID)) DeleteSession(session->ID);
    const std::lock_guard lock(mu_);
    queues_.erase(runnerID);
    denials_.erase(runnerID);
}

std::int64_t MessageQueues::Enqueue(std::int64_t runnerID, QueuedMessage message) {
    Finished finished;
    std::int64_t id = 0;
    {
        const std::lock_guard lock(mu_);
        // Message ids come from one counter for all runners, so they are unique across queues and
        // increase with each Enqueue.
        id = nextMessageID_++;
        queues_[runnerID].push_back(Entry{.ID = id, .Message = std::move(message)});
        // A waiting poll of this runner gets the message at once; the id is returned even when the
        // message has already been handed out and popped.
        deliver(runnerID, finished);
    }
    finished.Run();
    return id;
}

bool MessageQueues::DeleteMessage(std::int64_t runnerID, std::int64_t messageID) {
    const std::lock_guard lock(mu_);
    const auto queue = queues_.find(runnerID);
    if (queue == queues_.end()) return false;
    // False when the runner has no queue or no message with that id, for example after a taking
    // poll removed it.
    return std::erase_if(queue->second, [messageID](const Entry& entry) { return entry.ID == messageID; }) > 0;
}

std::size_t MessageQueues::QueuedCount(std::int64_t runnerID) const {
    const std::lock_guard lock(mu_);
    const auto queue = queues_.find(runnerID);
    return queue == queues_.end() ? 0 : queue->second.size();
}

bool MessageQueues::Acknowledge(std::string_view sessionID, std::string runnerRequestID) {
    const std::lock_guard lock(mu_);
    const auto found = sessions_.find(sessionID);
    if (found == sessions_.end()) return false;
    auto& acknowledged = found->second.Acknowledged;
    acknowledged.push_back(std::move(runnerRequestID));
    // Only the newest kMaxAcknowledged ids are kept: the oldest is dropped as soon as the list
    // grows one past the limit. A repeated id is appended again.
    if (acknowledged.size() > kMaxAcknowledged) acknowledged.erase(acknowledged.begin());
    return true;
}

void MessageQueues::Poll(PollRequest request, std::function<void(PollResult)> done) {
    std::optional<PollResult> answer;
    std::uint64_t waiterID = 0;
    {
        const std::lock_guard lock(mu_);
        // pollNow either answers or returns nothing, and nothing means the session exists, so the
        // find below cannot miss.
        answer = pollNow(request);
        if (!answer) {
            waiterID = nextWaiterID_++;
            waiters_.push_back(Waiter{
                .ID = waiterID,
                .RunnerID = sessions_.find(request.SessionID)->second.RunnerID,
                .SessionID = request.SessionID,
                .Take = request.Take,
                .Client = request.Client,
                .Done = std::move(done),
                .Hold = {},
            });
        }
    }
    // Answered at once: done runs without the lock, and no hold is set up.
    if (answer) return done(std::move(*answer));
    // Registered outside the lock: the callback runs at once when the hold
    // is over already.
    auto [hold, cancel] = common::Context::WithTimeout(request.Client, request.Hold);
    // The hold ends with its deadline, or cancelled when the client goes
    // (the client's own context reads as done only after this runs).
    auto registration = hold.OnDone([this, waiterID, hold] {
        // DeadlineExceeded means the hold simply ran out, and the poll is answered with an empty
        // PollResult. Any other end, such as the client leaving, removes the waiter without
        // calling done.
        endWait(waiterID, !hold.Err().Is(common::ErrorKind::DeadlineExceeded));
    });
    // The lock is taken again to store the registration; by now the waiter may already have been
    // ended by delivery, by denial or by the callback running at once.
    const std::lock_guard lock(mu_);
    const auto waiter = std::ranges::find(waiters_, waiterID, &Waiter::ID);
    // When the wait is over already, the registration ends with this scope,
    // after the lock.
    if (waiter != waiters_.end()) waiter->Hold = std::move(registration);
}

std::optional<PollResult> MessageQueues::pollNow(const PollRequest& request) {
    const auto found = sessions_.find(request.SessionID);
    // A vanished session is answered at once, and no poll is counted.
    if (found == sessions_.end()) return PollResult{.End = PollEnd::SessionGone, .Message = {}, .Error = {}};
    Session& session = found->second;
    ++session.Polls;
    session.Status = request.Status;
    // A pending denial comes before any queued message: each denied poll uses one up, and the
    // entry is removed when it reaches zero.
    if (auto denial = denials_.find(session.RunnerID); denial != denials_.end()) {
        if (--denial->second == 0) denials_.erase(denial);
        return PollResult{.End = PollEnd::Denied, .Message = {}, .Error = {}};
    }
    // operator[] creates an empty queue for a runner that has none.
    auto& queue = queues_[session.RunnerID];
    if (queue.empty()) return std::nullopt;
    auto result = messageFor(queue.front(), session);
    // A poll without Take sees the front message and leaves it queued, so the next poll gets the
    // same message; a failed encryption also leaves it queued.
    if (request.Take && result.End == PollEnd::Message) queue.pop_front();
    return result;
}

void MessageQueues::endWait(std::uint64_t waiterID, bool clientGone) {
    Finished finished;
    {
        const std::lock_guard lock(mu_);
        const auto waiter = std::ranges::find(waiters_, waiterID, &Waiter::ID);
        // Already ended by delivery, denial or session removal, so there is nothing left to do.
        if (waiter == waiters_.end()) return;
        if (!clientGone) finished.outcomes.emplace_back(std::move(waiter->Done), PollResult{});
        finished.dropped.push_back(std::move(*waiter));
        waiters_.erase(waiter);
    }
    finished.Run();
}

void MessageQueues::endSession(const std::string& sessionID, Finished& finished) {
    endWaiters([&sessionID](const Waiter& waiter) { return waiter.SessionID == sessionID; }, PollEnd::SessionGone,
               std::numeric_limits<std::int64_t>::max(), finished);
}

std::int64_t MessageQueues::endWaiters(const std::function<bool(const Waiter&)>& which, PollEnd end, std::int64_t most,
                                       Finished& finished) {
    std::int64_t ended = 0;
    // Ends at most `most` matching waiters, in registration order; endSession passes the int64
    // maximum so that every match is ended.
    for (auto it = waiters_.begin(); it != waiters_.end() && ended < most;) {
        if (!which(*it)) {
            ++it;
            continue;
        }
        finished.outcomes.emplace_back(std::move(it->Done), PollResult{.End = end, .Message = {}, .Error = {}});
        finished.dropped.push_back(std::move(*it));
        it = waiters_.erase(it);
        ++ended;
    }
    return ended;
}

void MessageQueues::deliver(std::int64_t runnerID, Finished& finished) {
    auto& queue = queues_[runnerID];
    // Stops once the queue is empty. With Take, each waiter uses up one message; without Take,
    // every waiting poll of the runner gets the same front message.
    for (auto it = waiters_.begin(); it != waiters_.end() && !queue.empty();) {
        // A waiter whose client is already done is skipped and left for its hold callback to
        // remove.
        if (it->RunnerID != runnerID || it->Client.Done()) {
            ++it;
            continue;
        }
        const auto session = sessions_.find(it->SessionID);
        if (session == sessions_.end()) {
            ++it;
            continue;
        }
        auto result = messageFor(queue.front(), session->second);
        // A Failed result keeps the message queued, even for a taking poll.
        if (it->Take && result.End == PollEnd::Message) queue.pop_front();
        finished.outcomes.emplace_back(std::move(it->Done), std::move(result));
        finished.dropped.push_back(std::move(*it));
        it = waiters_.erase(it);
    }
}

PollResult MessageQueues::messageFor(const Entry& entry, const Session& session) const {
    PollResult result;
    result.End = PollEnd::Message;
    result.Message.MessageID = entry.ID;
    result.Message.MessageType = entry.Message.MessageType;
    // An unencrypted message goes out with its stored IV and body as they are.
    if (!entry.Message.Encrypt) {
        result.Message.IV = entry.Message.IV;
        result.Message.Body = entry.Message.Body;
        return result;
    }
    // Encrypted with this session's key at delivery, so a message queued before a session is
    // replaced is encrypted for the new session's key; a failure becomes PollEnd::Failed carrying
    // the error text.
    auto encrypted = EncryptMessageBody(session.Key, entry.Message.Body);
    if (!encrypted) return PollResult{.End = PollEnd::Failed, .Message = {}, .Error = encrypted.error().Message()};
    result.Message.IV = std::move(encrypted->IV);
    result.Message.Body = std::move(encrypted->Body);
    return result;
}

}  // namespace skerrow::devservice
