/*
 * Tests FaultTable, which hands out a FaultRule for a request that matches the rule's method and
 * path prefix. hits feeds a sequence of requests through Take and records the status of each rule
 * taken, or 0 when none is. A case's expected statuses therefore show which requests a rule hit
 * and when its count ran out. The other tests cover the order rules are taken in, Clear, refusal
 * of rules that cannot work, and the response FaultResponse builds from a rule.
 */
#include "devservice/state/fault_table.h"

#include <gtest/gtest.h>

#include "devservice/test_request.h"

namespace skerrow::devservice {
namespace {

FaultRule rule(std::string method, std::string path, int status, std::int64_t count, std::int64_t delayMs = 0) {
    FaultRule rule;
    rule.Method = std::move(method);
    rule.Path = std::move(path);
    rule.Status = status;
    rule.Count = count;
    rule.DelayMs = delayMs;
    return rule;
}

// The statuses the table gives a sequence of requests; 0 where no rule hit.
std::vector<int> hits(FaultTable& faults, const std::vector<std::pair<std::string, std::string>>& requests) {
    std::vector<int> statuses;
    for (const auto& [method, target] : requests) {
        const auto rule = faults.Take(requestFor(method, target));
        // 0 marks a request that no rule hit.
        statuses.push_back(rule ? rule->Status : 0);
    }
    return statuses;
}

TEST(FaultTableTest, HitsTheNextMatchingRequestsOnly) {
    struct Case {
        std::string name;
        FaultRule rule;
        std::vector<std::pair<std::string, std::string>> requests;
        std::vector<int> statuses;
    };
    const std::vector<Case> cases{
        {"method and prefix, twice",
         rule("post", "/tenant/{t}/_apis", 503, 2),
         {{"GET", "/tenant/a/_apis/x"},
          {"POST", "/tenant/a/_apis/x"},
          {"POST", "/tenant/b/_apis"},
          {"POST", "/tenant/a/_apis/x"}},
         {0, 503, 503, 0}},
        {"any method, until cleared",
         rule("", "/_apis/oauth2/token", 401, 0),
         {{"POST", "/_apis/oauth2/token"},
          {"GET", "/_apis/oauth2/token"},
          {"POST", "/_apis/oauth2"},
          {"POST", "/_apis/oauth2/token"}},
         {401, 401, 0, 401}},
        {"whole segments",
         rule("", "/api", 500, 1),
         {{"GET", "/apis"}, {"GET", "/api/v3"}, {"GET", "/api/v3"}},
         {0, 500, 0}},
    };
    for (const auto& c : cases) {
        FaultTable faults;
        ASSERT_TRUE(faults.Add(c.rule).has_value()) << c.name;
        EXPECT_EQ(hits(faults, c.requests), c.statuses) << c.name;
    }
}

TEST(FaultTableTest, TakesRulesInOrderAndClears) {
    FaultTable faults;
    ASSERT_TRUE(faults.Add(rule("", "/", 502, 1)));
    ASSERT_TRUE(faults.Add(rule("", "/", 503, 0)));
    // Rules are tried in the order they were added. The 502 rule's single count is spent on the
    // first request, and the unlimited 503 rule takes every later one.
    EXPECT_EQ(hits(faults, {{"GET", "/x"}, {"GET", "/x"}, {"GET", "/x"}}), (std::vector<int>{502, 503, 503}));
    faults.Clear();
    EXPECT_EQ(hits(faults, {{"GET", "/x"}}), (std::vector<int>{0}));
}

TEST(FaultTableTest, RefusesRulesThatCannotWork) {
    const std::vector<FaultRule> rules{
        rule("", "/{", 503, 1), rule("", "relative", 503, 1), rule("", "/", 199, 1),
        rule("", "/", 600, 1),  rule("", "/", 503, 1, -1),    rule("", "/", 503, -1),
    };
    for (const auto& rule : rules) {
        FaultTable faults;
        EXPECT_FALSE(faults.Add(rule).has_value()) << rule.Path << " " << rule.Status;
    }
}

TEST(FaultTableTest, AnswersWithTheRulesBodyAfterItsDelay) {
    auto custom = rule("", "/", 400, 1, 250);
    custom.Body = R"({"x":1})";
    const auto given = FaultResponse(custom);
    EXPECT_EQ(given.status, 400);
    EXPECT_EQ(given.body, R"({"x":1})");
    // The rule's DelayMs becomes the response's delay.
    EXPECT_EQ(given.delay, std::chrono::milliseconds(250));
    const auto standard = FaultResponse(rule("", "/", 503, 1));
    // A rule with no Body gets a standard JSON message body.
    EXPECT_EQ(standard.body, R"({"message":"injected fault"})");
}

}  // namespace
}  // namespace skerrow::devservice
