// The cancellation context: cancel, deadlines, typed values, prompt wake-ups.
//
// A Context is a cheap handle (shared state). Cancelling a context cancels
// every context derived from it; values are looked up along the chain of
// parents. Blocking code waits with WaitFor (retry sleeps) or registers an
// OnDone callback that interrupts it (a curl wake-up, killing a process group).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "common/error.h"

namespace common {

namespace detail {
struct CancelNode;
struct ValueNode;
}  // namespace detail

// A typed key for context values; keys compare by identity:
//   inline const common::ContextKey<Logger> kLoggerKey{"logger"};
template <class T>
struct ContextKey {
    const char* name;
};

// Ends the context it came from (and its children). Safe to call many times
// and from any thread.
using CancelFunc = std::function<void()>;

// Keeps an OnDone callback registered; unregisters it when destroyed, and
// waits for the callback if it is running at that moment.
class DoneRegistration {
public:
    DoneRegistration() = default;
    DoneRegistration(DoneRegistration&& other) noexcept;
    DoneRegistration& operator=(DoneRegistration&& other) noexcept;
    DoneRegistration(const DoneRegistration&) = delete;
    DoneRegistration& operator=(const DoneRegistration&) = delete;
    ~DoneRegistration();

private:
    friend class Context;
    DoneRegistration(std::shared_ptr<detail::CancelNode> node, std::uint64_t id);
    void reset();
    std::shared_ptr<detail::CancelNode> node_;
    std::uint64_t id_ = 0;
};

class Context {
public:
    using Clock = std::chrono::steady_clock;

    // The root: never cancelled, no values, no deadline.
    static Context Background();

    static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
    static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);
    static std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);

    template <class T>
    static Context WithValue(const Context& parent, const ContextKey<T>& key, T value) {
        return parent.withValue(&key, std::make_shared<const T>(std::move(value)));
    }

    // The value stored under key by this context or an ancestor, or nullptr.
    template <class T>
    const T* Value(const ContextKey<T>& key) const {
        return static_cast<const T*>(lookup(&key));
    }

    bool Done() const;
    // Cancelled or DeadlineExceeded once Done(); an empty Other error before.
    Error Err() const;
    std::optional<Clock::time_point> Deadline() const;

    // Sleeps for d; returns true when the time passed, false as soon as the
    // context ends.
    bool WaitFor(Clock::duration d) const;
    // Blocks until the context ends.
    void Wait() const;
    // Runs callback once when the context ends (at once, on this thread, if it
    // has already ended). The callback must not block for long.
    [[nodiscard]] DoneRegistration OnDone(std::function<void()> callback) const;

private:
    Context(std::shared_ptr<detail::CancelNode> cancel, std::shared_ptr<const detail::ValueNode> values);
    Context withValue(const void* key, std::shared_ptr<const void> value) const;
    const void* lookup(const void* key) const;

    std::shared_ptr<detail::CancelNode> cancel_;
    std::shared_ptr<const detail::ValueNode> values_;
};

}  // namespace common
