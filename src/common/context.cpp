/*
 * Implements cancellation trees and value chains for Context. Each Context shares one CancelNode
 * with its copies and points to an immutable chain of ValueNodes. Cancelling a node marks it as
 * cancelling and cancels its live children first. It then marks itself done, wakes waiters, and
 * runs the callbacks one by one without holding the lock, and finally unlinks itself from its
 * parent. Deadlines are fired by one process-wide timer thread, which holds only weak pointers. A
 * child starts with its parent's deadline and can only make it earlier.
 */
#include "common/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace common {
namespace detail {

// Every field is guarded by mutex except parentRegistration, which is atomic.
struct CancelNode : std::enable_shared_from_this<CancelNode> {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelling = false;  // set first: children end before Done() turns true
    bool done = false;
    Error err;
    std::optional<Context::Clock::time_point> deadline;
    // The map is ordered by id and ids only grow, so callbacks run in the order they were added.
    std::map<std::uint64_t, std::function<void()>> callbacks;
    // Children are held weakly, so a child context that nobody holds can be freed; its destructor
    // removes its own entry here.
    std::map<std::uint64_t, std::weak_ptr<CancelNode>> children;
    // nextID is shared by callbacks and children and starts at 1, which leaves 0 free to mean
    // "none" in every id field.
    std::uint64_t nextID = 1;
    // runningID and runningThread tell remove() which callback is running and on which thread, so
    // it knows whether to wait.
    std::uint64_t runningID = 0;
    std::thread::id runningThread;

    // The registration that links this node to its parent's cancellation.
    std::shared_ptr<CancelNode> parent;
    // Both cancel() and the destructor exchange this to 0 before unlinking, so the child is
    // removed from its parent at most once.
    std::atomic<std::uint64_t> parentRegistration{0};
    // A value of 0 means the node has no entry in the DeadlineTimer.
    std::uint64_t timerID = 0;

    ~CancelNode();
    void cancel(const Error& reason);
    // Returns 0 when the node has already ended (the callback then ran at once).
    std::uint64_t add(std::function<void()> callback);
    void remove(std::uint64_t id);
    // Links a child that ends with this node; returns 0 (and ends the child)
    // when this node is ending already.
    std::uint64_t addChild(const std::shared_ptr<CancelNode>& child);
    void removeChild(std::uint64_t id);
};

// ValueNode is one link in an immutable chain; each link adds one key and points to the older
// links.
struct ValueNode {
    std::shared_ptr<const ValueNode> parent;
    const void* key;
    std::shared_ptr<const void> value;
};

namespace {

// Fires deadlines for every context of the process from one thread.
class DeadlineTimer {
public:
    static DeadlineTimer& Instance() {
        static auto* timer = new DeadlineTimer();  // lives until exit; its thread never ends
        return *timer;
    }

    // The entry's key pairs the time with a fresh id, so two nodes with the same deadline both
    // keep an entry. The notify makes the loop look again at the earliest entry.
    std::uint64_t Add(Context::Clock::time_point when, const std::shared_ptr<CancelNode>& node) {
        std::lock_guard lock(mutex_);
        auto id = nextID_++;
        entries_.emplace(std::make_pair(when, id), node);
        changed_.notify_one();
        return id;
    }

    // Remove must be given the same time point that Add was given, since the time is part of the
    // key.
    void Remove(Context::Clock::time_point when, std::uint64_t id) {
        std::lock_guard lock(mutex_);
        entries_.erase(std::make_pair(when, id));
    }

private:
    DeadlineTimer() {
        std::thread([this] { loop(); }).detach();
    }

    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (entries_.empty()) {
                changed_.wait(lock);
                continue;
            }
            auto first = entries_.begin();
            // A copy: the entry may be removed while this thread waits.
            const auto due = first->first.first;
            if (Context::Clock::now() < due) {
                // The wait also ends when Add notifies, so an entry that was added with an earlier
                // time is seen at once when the loop reads begin() again.
                changed_.wait_until(lock, due);
                continue;
            }
            auto node = first->second.lock();
            entries_.erase(first);
            // The weak pointer is empty when the node was already freed, so there is nothing left
            // to cancel.
            if (!node) continue;
            // The lock must be released first: cancel() calls Remove, which locks mutex_ again and
            // would deadlock on this thread.
            lock.unlock();
            node->cancel(Error::DeadlineExceeded());
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::pair<Context::Clock::time_point, std::uint64_t>, std::weak_ptr<CancelNode>> entries_;
    std::uint64_t nextID_ = 1;
};

}  // namespace

CancelNode::~CancelNode() {
    // A node freed before it was cancelled still unlinks from its parent and drops its timer
    // entry.
    if (auto registration = parentRegistration.exchange(0); parent && registration != 0)
        parent->removeChild(registration);
    if (timerID != 0) DeadlineTimer::Instance().Remove(*deadline, timerID);
}

void CancelNode::cancel(const Error& reason) {
    std::vector<std::shared_ptr<CancelNode>> ending;
    {
        std::lock_guard lock(mutex);
        // Only the first reason counts: a deadline that fires after an explicit cancel leaves the
        // error as Cancelled.
        if (cancelling) return;
        cancelling = true;
        err = reason;
        for (auto& [id, weak] : children) {
            // Strong pointers keep the children alive while they are cancelled after the lock is
            // released.
            if (auto child = weak.lock()) ending.push_back(std::move(child));
        }
        children.clear();
    }
    // Children end first, so that whoever sees this node done finds its
    // children done as well.
    for (auto& child : ending) child->cancel(reason);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    changed.notify_all();
    // If the timer fired this cancel, it has already erased the entry, and erasing a key that is
    // absent does nothing.
    if (timerID != 0) {
        DeadlineTimer::Instance().Remove(*deadline, timerID);
        timerID = 0;
    }
    // The lock is released around each callback, so a callback may call add() or remove(). A
    // callback added while these run sees done set and runs at once in its caller.
    for (;;) {
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex);
            if (callbacks.empty()) {
                runningID = 0;
                break;
            }
            auto first = callbacks.begin();
            // runningID is set before the lock is released, so a remove() on another thread waits
            // for this callback to finish.
            runningID = first->first;
            runningThread = std::this_thread::get_id();
            callback = std::move(first->second);
            callbacks.erase(first);
        }
        changed.notify_all();
        callback();
    }
    // This last notify wakes a remove() that is waiting on the final callback, now that runningID
    // is 0.
    changed.notify_all();
    // Once ended, the parent no longer needs to reach this node.
    if (auto registration = parentRegistration.exchange(0); parent && registration != 0)
        parent->removeChild(registration);
}

// If this node is already ending, the child is cancelled with the same reason outside the lock and
// 0 is returned, so the child never tries to unlink.
std::uint64_t CancelNode::addChild(const std::shared_ptr<CancelNode>& child) {
    Error reason;
    {
        std::lock_guard lock(mutex);
        if (!cancelling) {
            auto id = nextID++;
            children.emplace(id, child);
            return id;
        }
        reason = err;
    }
    child->cancel(reason);
    return 0;
}

void CancelNode::removeChild(std::uint64_t id) {
    std::lock_guard lock(mutex);
    children.erase(id);
}

// add() checks done, not cancelling: a callback added while the children are ending is queued and
// runs in cancel()'s loop.
std::uint64_t CancelNode::add(std::function<void()> callback) {
    {
        std::lock_guard lock(mutex);
        if (!done) {
            auto id = nextID++;
            callbacks.emplace(id, std::move(callback));
            return id;
        }
    }
    callback();
    return 0;
}

// After erasing, remove() waits while that id is running on another thread. On the same thread a
// callback can remove itself without deadlocking.
void CancelNode::remove(std::uint64_t id) {
    std::unique_lock lock(mutex);
    callbacks.erase(id);
    // A callback that is running on another thread finishes before we return,
    // so whatever it uses may be freed by our caller afterwards.
    changed.wait(lock, [&] { return runningID != id || runningThread == std::this_thread::get_id(); });
}

}  // namespace detail

using detail::CancelNode;
using detail::ValueNode;

DoneRegistration::DoneRegistration(std::shared_ptr<CancelNode> node, std::uint64_t id)
    : node_(std::move(node)), id_(id) {}

// The moved-from registration is left with id 0, so its destructor removes nothing.
DoneRegistration::DoneRegistration(DoneRegistration&& other) noexcept
    : node_(std::move(other.node_)), id_(std::exchange(other.id_, 0)) {}

DoneRegistration& DoneRegistration::operator=(DoneRegistration&& other) noexcept {
    if (this != &other) {
        reset();
        node_ = std::move(other.node_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

DoneRegistration::~DoneRegistration() { reset(); }

// Removing the callback can block until a run of it on another thread has finished.
void DoneRegistration::reset() {
    if (node_ && id_ != 0) node_->remove(id_);
    node_.reset();
    id_ = 0;
}

Context::Context(std::shared_ptr<CancelNode> cancel, std::shared_ptr<const ValueNode> values)
    : cancel_(std::move(cancel)), values_(std::move(values)) {}

Context Context::Background() {
    // One root is shared by every Background context; Background hands out no cancel function for
    // it.
    static const auto root = std::make_shared<CancelNode>();
    return Context(root, nullptr);
}

namespace {

// The parent's deadline is copied under the parent's lock. addChild may then cancel the new node
// at once if the parent is already ending.
std::shared_ptr<CancelNode> newChild(const std::shared_ptr<CancelNode>& parent) {
    auto node = std::make_shared<CancelNode>();
    {
        std::lock_guard lock(parent->mutex);
        node->deadline = parent->deadline;
    }
    node->parent = parent;
    node->parentRegistration = parent->addChild(node);
    return node;
}

CancelFunc cancelFuncFor(const std::shared_ptr<CancelNode>& node) {
    // The function holds a strong pointer, so keeping it keeps the node alive.
    return [node] { node->cancel(Error::Cancelled()); };
}

}  // namespace

std::pair<Context, CancelFunc> Context::WithCancel(const Context& parent) {
    auto node = newChild(parent.cancel_);
    return {Context(node, parent.values_), cancelFuncFor(node)};
}

std::pair<Context, CancelFunc> Context::WithTimeout(const Context& parent, Clock::duration timeout) {
    return WithDeadline(parent, Clock::now() + timeout);
}

// Only a deadline earlier than the inherited one is kept. With a parent due in 10s, asking for 20s
// leaves the child at 10s with no timer of its own, since the parent's cancel reaches it. A
// deadline already past cancels the node outside its lock.
std::pair<Context, CancelFunc> Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
    auto node = newChild(parent.cancel_);
    bool expired = false;
    {
        std::lock_guard lock(node->mutex);
        if (!node->deadline || deadline < *node->deadline) {
            node->deadline = deadline;
            // done is already set when addChild cancelled the node because the parent was ending,
            // so no timer is added.
            if (!node->done) {
                if (deadline <= Clock::now()) {
                    expired = true;
                } else {
                    node->timerID = detail::DeadlineTimer::Instance().Add(deadline, node);
                }
            }
        }
    }
    if (expired) node->cancel(Error::DeadlineExceeded());
    return {Context(node, parent.values_), cancelFuncFor(node)};
}

// The new link shares the cancellation node; the parent's chain is not changed.
Context Context::withValue(const void* key, std::shared_ptr<const void> value) const {
    auto node = std::make_shared<const ValueNode>(ValueNode{values_, key, std::move(value)});
    return Context(cancel_, std::move(node));
}

// Keys are compared by address and the search runs newest first, so a key that is set again hides
// its older value.
const void* Context::lookup(const void* key) const {
    for (auto* node = values_.get(); node != nullptr; node = node->parent.get()) {
        if (node->key == key) return node->value.get();
    }
    return nullptr;
}

bool Context::Done() const {
    std::lock_guard lock(cancel_->mutex);
    return cancel_->done;
}

Error Context::Err() const {
    std::lock_guard lock(cancel_->mutex);
    return cancel_->err;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
    std::lock_guard lock(cancel_->mutex);
    return cancel_->deadline;
}

bool Context::WaitFor(Clock::duration d) const {
    std::unique_lock lock(cancel_->mutex);
    // Returns true when the time ran out before the node was done.
    return !cancel_->changed.wait_for(lock, d, [&] { return cancel_->done; });
}

void Context::Wait() const {
    std::unique_lock lock(cancel_->mutex);
    cancel_->changed.wait(lock, [&] { return cancel_->done; });
}

DoneRegistration Context::OnDone(std::function<void()> callback) const {
    auto id = cancel_->add(std::move(callback));
    // An id of 0 means the callback has already run, so the registration returned is empty.
    if (id == 0) return {};
    return DoneRegistration(cancel_, id);
}

}  // namespace common
