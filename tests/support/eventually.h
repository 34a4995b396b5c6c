// Polling for what another process or thread brings about in its own time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace skerrow::testing {

// Polls until done gives true; false after the limit. What the runner sent
// last may still be on its way when the listener's run ends.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace skerrow::testing
