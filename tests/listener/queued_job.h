// Jobs queued at the local service through its admin API for listener tests:
// the service fills in the plan, the system connection (with its live feed
// unless asked not to) and the results endpoint; what it then received is
// read back with these helpers.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/devservice_fixture.h"

namespace skerrow::testing {

// A job message with a name and nothing the service fills in.
inline std::string queuedJobMessage(std::string_view name) {
    return boost::json::serialize(boost::json::object{{"JobDisplayName", name}, {"JobName", name}});
}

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

// Every line of the batches, each batch's after the one before, one line each.
inline std::string joinedLines(const std::vector<DevService::LiveBatch>& batches) {
    std::string text;
    for (const auto& batch : batches) {
        for (const auto& line : batch.Lines) text += line + "\n";
    }
    return text;
}

}  // namespace skerrow::testing
