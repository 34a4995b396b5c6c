// Injected faults: the next requests that match a rule get the rule's answer
// instead of the real one, after its delay. Drives the runner's retry paths.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json_fields.h"
#include "devservice/server/http_message.h"
#include "devservice/server/router.h"

namespace skerrow::devservice {

struct FaultRule {
    std::string Method;        // empty: any method
    std::string Path = "/";    // a path prefix by whole segments, "{name}" matching any one segment
    int Status = 503;          // 0: no error, the real answer after the delay
    std::int64_t DelayMs = 0;  // held back this long first
    std::int64_t Count = 1;    // how many requests it hits; 0: every one until cleared
    std::string Body;          // empty: {"message": "injected fault"}

    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"method", &FaultRule::Method}, Field{"path", &FaultRule::Path},
                               Field{"status", &FaultRule::Status}, Field{"delay_ms", &FaultRule::DelayMs},
                               Field{"count", &FaultRule::Count}, Field{"body", &FaultRule::Body});
    }
};

// Safe to use from any thread.
class FaultTable {
public:
    // Fails for a rule that cannot match or answer: an invalid path pattern, a
    // status outside 200-599 (other than 0), a negative delay or count.
    common::Status Add(FaultRule rule);
    void Clear();
    // The first rule matching the request that has hits left, taking one.
    std::optional<FaultRule> Take(const Request& request);

private:
    struct Entry {
        FaultRule rule;
        RoutePattern pattern;
    };

    std::mutex mu_;
    std::vector<Entry> entries_;  // guarded by mu_
};

// The answer a fault gives in place of the real one (status not 0).
Response FaultResponse(const FaultRule& rule);

}  // namespace skerrow::devservice
