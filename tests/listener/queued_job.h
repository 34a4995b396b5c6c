// Jobs queued at the local service through its admin API for listener tests:
// the service fills in the plan, the system connection (with its live feed
// unless asked not to) and the results endpoint; what it then received is
// read back with these helpers.
#pragma once

#include <boost/json.hpp>
#include <string>

#include "support/devservice_fixture.h"
#include "support/eventually.h"

namespace skerrow::testing {

// A job message with a name and nothing the service fills in.
inline std::string queuedJobMessage(std::string_view name) {
    return boost::json::serialize(boost::json::object{{"JobDisplayName", name}, {"JobName", name}});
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
