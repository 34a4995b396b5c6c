// Runs a callable when the scope that declares it ends, however it ends.
#pragma once

#include <utility>

namespace common {

// `common::ScopeExit closeLog([&] { log.Close(); });` calls the lambda when
// closeLog goes out of scope: on return, at the end of the block, or while an
// exception passes. Neither copyable nor movable, so the callable runs exactly
// once, at the end of the scope that declared it. Scope exits end in reverse
// order of declaration, like every local.
template <class F>
class [[nodiscard]] ScopeExit {
public:
    explicit ScopeExit(F action) : action_(std::move(action)) {}
    ~ScopeExit() { action_(); }

    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F action_;
};

}  // namespace common
