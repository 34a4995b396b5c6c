/*
 * Checks that a registration URL's path becomes a lowercased scope of one or two segments, and
 * that each scope maps to a tenant name of one segment that maps back to it.
 */
#include "devservice/api/scope.h"

#include <gtest/gtest.h>

namespace skerrow::devservice {
namespace {

TEST(ScopeTest, ReadsTheThreeFormsOfRegistrationURL) {
    struct Case {
        std::string url;
        std::string scope;  // empty: refused
    };
    const std::vector<Case> cases{
        {"http://127.0.0.1:4000/Octo/Hello-World", "octo/hello-world"},
        {"https://devservice.test/octo", "octo"},
        {"https://devservice.test/Enterprises/Big.Co", "enterprises/big.co"},
        {"https://devservice.test/enterprises", "enterprises"},  // an organisation of that name
        {"https://devservice.test/a/b/c", ""},
        {"https://devservice.test/octo/hello/", ""},
        {"https://devservice.test/", ""},
        {"https://devservice.test/octo/..", ""},
        {"https://devservice.test/oc%20to/hello", ""},
        {"not a url", ""},
    };
    for (const auto& c : cases) {
        const auto scope = ScopeFromRegistrationURL(c.url);
        // A refused URL comes back as an empty optional, compared here as the empty string.
        EXPECT_EQ(scope.value_or(""), c.scope) << c.url;
    }
}

TEST(ScopeTest, NamesEachScopesTenantByOneSegment) {
    for (const auto* scope : {"octo/hello", "octo", "enterprises/big.co"}) {
        const auto tenant = TenantName(scope);
        // The tenant must be a single path segment, yet ScopeOfTenant must restore the scope with
        // its slash.
        EXPECT_EQ(tenant.find('/'), std::string::npos) << tenant;
        EXPECT_EQ(ScopeOfTenant(tenant), scope);
    }
}

}  // namespace
}  // namespace skerrow::devservice
