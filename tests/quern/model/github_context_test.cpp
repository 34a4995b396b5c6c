/*
 * Tests how GithubContext derives ref, sha, ref type and ref name from the event name and payload,
 * falling back to git discovery when the payload has no answer. It also covers how the context
 * fills owner, base and head refs and round-trips through JSON. FakeGit swaps the global
 * findGitRef and findGitRevision function objects for lambdas with fixed answers, and puts the
 * saved ones back when it is destroyed. This lets each case decide what the repository reports
 * without touching disk. Each case calls SetRef, then SetSha, then SetRefTypeAndName, which reads
 * the Ref just set.
 */
#include "quern/model/github_context.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "common/json.h"
#include "quern/model/git_discovery.h"

namespace quern::model {
namespace {

using common::Context;

// Puts fake git discovery in place for one test.
class FakeGit {
public:
    // The current finders are saved in the initializer list, before the body overwrites the
    // globals. An empty ref or sha makes the fake fail as if there were no repository.
    FakeGit(std::string ref, std::string sha) : savedRef_(findGitRef), savedRevision_(findGitRevision) {
        findGitRef = [ref](const Context&, const std::string&) -> common::Result<std::string> {
            if (ref.empty()) return common::Fail("no git repository");
            return ref;
        };
        findGitRevision = [sha](const Context&,
                                const std::string&) -> common::Result<std::pair<std::string, std::string>> {
            if (sha.empty()) return common::Fail("no git repository");
            // The short form is the first 7 characters of the given sha.
            return std::pair{sha.substr(0, 7), sha};
        };
    }
    // Restoring here stops the fakes leaking into later tests, even when an assertion returns
    // early.
    ~FakeGit() {
        findGitRef = savedRef_;
        findGitRevision = savedRevision_;
    }

private:
    GitRefFinder savedRef_;
    GitRevisionFinder savedRevision_;
};

// Example rows: pull_request number 17 gives refs/pull/17/merge, ref name "17/merge" and no ref
// type. A push with deleted true, or with no deleted key, ignores "after" and takes its sha from
// git. A schedule takes the payload's default branch, else a git ref, else the passed default
// branch, else master.
TEST(GithubContextTest, RefAndShaPerEvent) {
    const struct {
        std::string event;
        std::string payload;
        std::string baseRef;
        std::string defaultBranch;
        std::string gitRef;  // empty: git discovery fails
        std::string ref, sha, refType, refName;
    } cases[] = {
        {"pull_request", R"({"number":17})", "", "", "", "refs/pull/17/merge", "", "", "17/merge"},
        {"release", R"({"release":{"tag_name":"1.0"}})", "", "", "", "refs/tags/1.0", "", "tag", "1.0"},
        {"push", R"({"ref":"refs/heads/dev","deleted":false,"after":"abc"})", "", "", "", "refs/heads/dev", "abc",
         "branch", "dev"},
        {"push", R"({"ref":"refs/heads/dev","deleted":true,"after":"abc"})", "", "", "", "refs/heads/dev", "gitsha",
         "branch", "dev"},
        {"push", R"({"ref":"refs/heads/dev","after":"abc"})", "", "", "", "refs/heads/dev", "gitsha", "branch", "dev"},
        {"deployment", R"({"deployment":{"ref":"v2","sha":"d1"}})", "", "", "", "v2", "d1", "", ""},
        {"pull_request_target", R"({"pull_request":{"base":{"sha":"b1"}}})", "main", "", "", "refs/heads/main", "b1",
         "branch", "main"},
        {"schedule", R"({"repository":{"default_branch":"trunk"}})", "", "", "", "refs/heads/trunk", "gitsha", "branch",
         "trunk"},
        {"schedule", "{}", "", "", "refs/tags/v1", "refs/tags/v1", "gitsha", "tag", "v1"},
        {"schedule", "{}", "", "", "", "refs/heads/master", "gitsha", "branch", "master"},
        {"schedule", "{}", "", "stable", "", "refs/heads/stable", "gitsha", "branch", "stable"},
    };
    for (const auto& c : cases) {
        // Only rows expecting "gitsha" get a working revision finder; everywhere else a sha from
        // git would show up as a mismatch.
        FakeGit git(c.gitRef, c.sha == "gitsha" ? "gitsha" : "");
        GithubContext github;
        github.EventName = c.event;
        github.Event = boost::json::parse(c.payload).as_object();
        github.BaseRef = c.baseRef;
        // "/nowhere" is only handed to the fakes, which ignore the path.
        github.SetRef(Context::Background(), c.defaultBranch, "/nowhere");
        github.SetSha(Context::Background(), "/nowhere");
        github.SetRefTypeAndName();
        EXPECT_EQ(github.Ref, c.ref) << c.event << " " << c.payload;
        EXPECT_EQ(github.Sha, c.sha) << c.event << " " << c.payload;
        EXPECT_EQ(github.RefType, c.refType) << c.event << " " << c.payload;
        EXPECT_EQ(github.RefName, c.refName) << c.event << " " << c.payload;
    }
}

// With no default branch in the payload or from git, SetRef picks master and writes it back into
// the payload under repository.default_branch.
TEST(GithubContextTest, PayloadLearnsItsDefaultBranch) {
    FakeGit git("", "");
    GithubContext github;
    github.EventName = "schedule";
    github.SetRef(Context::Background(), "", "/nowhere");
    EXPECT_EQ(boost::json::serialize(github.Event.Object()), R"({"repository":{"default_branch":"master"}})");

    GithubContext odd;  // a repository that is no object is left alone
    odd.EventName = "schedule";
    odd.Event = boost::json::parse(R"({"repository":"text"})").as_object();
    odd.SetRef(Context::Background(), "main", "/nowhere");
    EXPECT_EQ(boost::json::serialize(odd.Event.Object()), R"({"repository":"text"})");
    // When repository is not an object, Ref is expected to be just the "refs/heads/" prefix.
    EXPECT_EQ(odd.Ref, "refs/heads/");
}

TEST(GithubContextTest, OwnerBaseAndHeadRefsAndJSONKeys) {
    GithubContext github;
    github.Repository = "solo";
    // A repository with no slash is its own owner. With several slashes, only the part before the
    // first one is the owner: "team/tool/extra" gives "team".
    github.SetRepositoryAndOwner(Context::Background(), "", "", "/nowhere");
    EXPECT_EQ(github.RepositoryOwner, "solo");
    github.Repository = "team/tool/extra";
    github.SetRepositoryAndOwner(Context::Background(), "", "", "/nowhere");
    EXPECT_EQ(github.RepositoryOwner, "team");

    github.EventName = "pull_request";
    github.HeadRef = "kept";
    github.Event = boost::json::parse(R"({"pull_request":{"base":{"ref":"main"},"head":{"ref":"topic"}}})").as_object();
    // For pull_request, BaseRef comes from pull_request.base.ref, while a HeadRef that is already
    // set is kept instead of being replaced by "topic".
    github.SetBaseAndHeadRef();
    EXPECT_EQ(github.BaseRef, "main");
    EXPECT_EQ(github.HeadRef, "kept");

    // The JSON uses snake_case keys and writes Event as a nested object; unmarshalling restores
    // both the event and the scalar fields.
    auto json = common::json::Marshal(github);
    EXPECT_NE(json.find(R"("repository_owner":"team")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("event":{"pull_request":)"), std::string::npos) << json;
    GithubContext back;
    ASSERT_TRUE(common::json::Unmarshal(json, back));
    EXPECT_EQ(back.Event, github.Event);
    EXPECT_EQ(back.BaseRef, "main");
}

// nestedMapLookup follows the keys through nested objects and returns a pointer to the last value.
// It returns null when a key is missing or when a value on the way is not an object, as with the
// string under "s".
TEST(GithubContextTest, NestedMapLookup) {
    auto event = boost::json::parse(R"({"a":{"b":{"c":1}},"s":"text"})").as_object();
    ASSERT_NE(nestedMapLookup(event, {"a", "b", "c"}), nullptr);
    EXPECT_EQ(*nestedMapLookup(event, {"a", "b", "c"}), boost::json::value(1));
    EXPECT_EQ(nestedMapLookup(event, {"a", "x"}), nullptr);
    EXPECT_EQ(nestedMapLookup(event, {"s", "b"}), nullptr);
}

}  // namespace
}  // namespace quern::model
