/*
 * Checks how GithubApiUrlBuilder maps a registration URL to API URLs, both scoped to a repository,
 * organization or enterprise and as absolute paths. It also checks that text which is not an
 * absolute URL is refused.
 */
#include "registration/api_url_builder.h"

#include <gtest/gtest.h>

namespace skerrow::registration {
namespace {

TEST(GithubApiUrlBuilderTest, ScopedAndAbsoluteURLs) {
    struct Case {
        std::string registrationURL;
        std::string scoped;    // ScopedApiUrl("actions/runner-groups"), or the error
        std::string absolute;  // AbsoluteApiUrl("actions/runner-registration")
    };
    // On github.com and ghe.com hosts the API host gains an api. prefix, and the host's case is
    // kept. Any other host keeps its scheme and port and gains /api/v3, and a trailing slash is
    // ignored. One path segment means an organization and two mean a repository. An enterprises
    // segment in any case is written in lowercase. Three plain segments fail only the scoped URL.
    const Case cases[] = {
        {"https://github.com/owner/repo", "https://api.github.com/repos/owner/repo/actions/runner-groups",
         "https://api.github.com/actions/runner-registration"},
        {"https://GitHub.com/my-org", "https://api.GitHub.com/orgs/my-org/actions/runner-groups",
         "https://api.GitHub.com/actions/runner-registration"},
        {"https://github.com/enterprises/ent", "https://api.github.com/enterprises/ent/actions/runner-groups",
         "https://api.github.com/actions/runner-registration"},
        {"https://tenant.ghe.com/org", "https://api.tenant.ghe.com/orgs/org/actions/runner-groups",
         "https://api.tenant.ghe.com/actions/runner-registration"},
        {"https://git.example:8443/owner/repo/",
         "https://git.example:8443/api/v3/repos/owner/repo/actions/runner-groups",
         "https://git.example:8443/api/v3/actions/runner-registration"},
        {"http://127.0.0.1:9/Enterprises/e", "http://127.0.0.1:9/api/v3/enterprises/e/actions/runner-groups",
         "http://127.0.0.1:9/api/v3/actions/runner-registration"},
        {"https://github.com/a/b/c", "unsupported registration url",
         "https://api.github.com/actions/runner-registration"},
    };
    for (const auto& c : cases) {
        auto builder = GithubApiUrlBuilder::New(c.registrationURL);
        ASSERT_TRUE(builder) << c.registrationURL;
        auto scoped = builder->ScopedApiUrl("actions/runner-groups");
        // A scoped failure is compared by its message text.
        EXPECT_EQ(scoped ? *scoped : scoped.error().Message(), c.scoped) << c.registrationURL;
        EXPECT_EQ(builder->AbsoluteApiUrl("actions/runner-registration"), c.absolute);
    }
    EXPECT_FALSE(GithubApiUrlBuilder::New("not a url"));
    EXPECT_FALSE(GithubApiUrlBuilder::New("/relative/only"));
}

}  // namespace
}  // namespace skerrow::registration
