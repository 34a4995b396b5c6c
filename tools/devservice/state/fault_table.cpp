/*
 * Keeps fault rules in the order they were added, and checks each one before storing it. Take
 * walks the rules under one lock, returns a copy of the first rule whose method and path prefix
 * match the request, and uses up one of that rule's hits. FaultResponse turns a taken rule into
 * the reply to send, with the delay attached.
 */
#include "devservice/state/fault_table.h"

#include "common/strings.h"

namespace skerrow::devservice {

common::Status FaultTable::Add(FaultRule rule) {
    auto pattern = RoutePattern::Parse(rule.Path);
    if (!pattern) return common::Fail(common::Error::Wrap("invalid fault path", pattern.error()));
    if (rule.Status != 0 && (rule.Status < 200 || rule.Status > 599)) {
        return common::Fail(common::Errorf("invalid fault status {}: 0 or 200-599", rule.Status));
    }
    if (rule.DelayMs < 0 || rule.Count < 0) return common::Fail("invalid fault: negative delay_ms or count");
    // All checks run before the lock is taken; only the push into entries_ is guarded.
    const std::lock_guard lock(mu_);
    entries_.push_back(Entry{std::move(rule), std::move(*pattern)});
    return {};
}

void FaultTable::Clear() {
    const std::lock_guard lock(mu_);
    entries_.clear();
}

std::optional<FaultRule> FaultTable::Take(const Request& request) {
    const std::lock_guard lock(mu_);
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
        auto& rule = entry->rule;
        // An empty Method matches any request method; otherwise the rule's method is compared with
        // EqualFold.
        if (!rule.Method.empty() && !common::EqualFold(rule.Method, request.method)) continue;
        if (!entry->pattern.MatchPrefix(request.segments)) continue;
        FaultRule taken = rule;
        // The copy is taken before the decrement, so a rule with Count 2 is returned showing 2 and
        // keeps 1. The entry is erased when its count reaches 0, and the function returns at once,
        // so the erased iterator is never used again. A Count of 0 is never decremented, so that
        // rule stays until Clear.
        if (rule.Count > 0 && --rule.Count == 0) entries_.erase(entry);
        return taken;
    }
    return std::nullopt;
}

Response FaultResponse(const FaultRule& rule) {
    // A non-empty Body is passed to Response::JSON as it stands; nothing here checks that it is
    // valid JSON.
    Response response = rule.Body.empty() ? Response::Message(rule.Status, "injected fault")
                                          : Response::JSON(rule.Status, rule.Body);
    response.delay = std::chrono::milliseconds(rule.DelayMs);
    return response;
}

}  // namespace skerrow::devservice
