/*
 * Exercises git discovery against real repositories built on disk with libgit2. It covers revision
 * and ref lookup from a nested directory, inside a linked worktree and outside any repository, and
 * turning many remote URL forms into an owner/name repository. Before each test the fixture
 * creates a temporary repository with one empty commit on main, and it frees that repository
 * afterwards. So every test starts from the same history, with sha_ holding that commit's full hex
 * id.
 */
#include "quern/model/git_discovery.h"

#include <filesystem>

#include <git2.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quern::model {
namespace {

using common::Context;

// A repository with one commit on "main", made with libgit2.
class GitFixture : public ::testing::Test {
protected:
    // libgit2 must be initialised before any other call into it; the shutdown in TearDown balances
    // this.
    void SetUp() override {
        git_libgit2_init();
        ASSERT_EQ(git_repository_init(&repo_, dir_.Path().c_str(), 0), 0);
        // Pointing HEAD at refs/heads/main before the first commit makes that commit create the
        // main branch, whatever the library's default branch name is.
        ASSERT_EQ(git_repository_set_head(repo_, "refs/heads/main"), 0);
        git_signature* sig = nullptr;
        ASSERT_EQ(git_signature_new(&sig, "t", "t@example.org", 1700000000, 0), 0);
        git_index* index = nullptr;
        git_oid treeID;
        ASSERT_EQ(git_repository_index(&index, repo_), 0);
        // Writing the untouched index gives the empty tree, so the commit needs no files.
        ASSERT_EQ(git_index_write_tree(&treeID, index), 0);
        git_tree* tree = nullptr;
        ASSERT_EQ(git_tree_lookup(&tree, repo_, &treeID), 0);
        // With zero parents and "HEAD" as the ref to update, this is the root commit, and it moves
        // main to it.
        ASSERT_EQ(git_commit_create_v(&commit_, repo_, "HEAD", sig, sig, nullptr, "first", tree, 0), 0);
        git_tree_free(tree);
        git_index_free(index);
        git_signature_free(sig);
        // GIT_OID_HEXSZ characters plus the terminating null hold the full hex id.
        char text[GIT_OID_HEXSZ + 1] = {};
        git_oid_tostr(text, sizeof(text), &commit_);
        sha_ = text;
    }
    void TearDown() override {
        git_repository_free(repo_);
        git_libgit2_shutdown();
    }

    skerrow::testing::TempDir dir_;
    git_repository* repo_ = nullptr;
    git_oid commit_{};
    std::string sha_;
};

TEST_F(GitFixture, RevisionAndRefFromASubdirectory) {
    std::filesystem::create_directories(dir_.Path() / "sub/dir");
    const auto path = (dir_.Path() / "sub/dir").string();
    // Discovery walks up from sub/dir to the repository. The pair holds the short id first (the
    // first 7 hex characters) and then the full id.
    auto revision = FindGitRevision(Context::Background(), path);
    ASSERT_TRUE(revision) << revision.error().Message();
    EXPECT_EQ(revision->second, sha_);
    EXPECT_EQ(revision->first, sha_.substr(0, 7));

    auto ref = FindGitRef(Context::Background(), path);
    ASSERT_TRUE(ref) << ref.error().Message();
    EXPECT_EQ(*ref, "refs/heads/main");

    // A tag on the same commit wins over the branch, an annotated one too.
    git_object* target = nullptr;
    ASSERT_EQ(git_object_lookup(&target, repo_, &commit_, GIT_OBJECT_COMMIT), 0);
    git_signature* sig = nullptr;
    ASSERT_EQ(git_signature_new(&sig, "t", "t@example.org", 1700000000, 0), 0);
    git_oid tagID;
    // Passing a tagger and message makes an annotated tag object, so the ref lookup has to see
    // through the tag to the commit it names.
    ASSERT_EQ(git_tag_create(&tagID, repo_, "v1.0", target, sig, "release", 0), 0);
    git_signature_free(sig);
    git_object_free(target);
    ref = FindGitRef(Context::Background(), path);
    ASSERT_TRUE(ref) << ref.error().Message();
    EXPECT_EQ(*ref, "refs/tags/v1.0");
}

// git_worktree_add creates a linked checkout with its own HEAD on a new branch named after the
// worktree, here "wt".
TEST_F(GitFixture, LinkedWorktreeFindsItsOwnHead) {
    git_worktree* worktree = nullptr;
    const auto path = (dir_.Path() / "wt").string();
    ASSERT_EQ(git_worktree_add(&worktree, repo_, "wt", path.c_str(), nullptr), 0);
    git_worktree_free(worktree);
    auto revision = FindGitRevision(Context::Background(), path);
    ASSERT_TRUE(revision) << revision.error().Message();
    EXPECT_EQ(revision->second, sha_);
    auto ref = FindGitRef(Context::Background(), path);
    ASSERT_TRUE(ref) << ref.error().Message();
    // The references are shared: "main" and the worktree's own branch both
    // name the commit.
    EXPECT_TRUE(*ref == "refs/heads/main" || *ref == "refs/heads/wt") << *ref;
}

TEST_F(GitFixture, RepositoryFromRemoteURLForms) {
    const struct {
        std::string url;
        std::string instance;
        std::string want;
    } cases[] = {
        {"https://github.com/owner/name.git", "", "owner/name"},
        {"git@github.com:owner/name.git", "", "owner/name"},
        {"ssh://git@github.com/owner/name", "", "owner/name"},
        {"https://git.example.org/owner/name.git", "git.example.org", "owner/name"},
        {"git@example.org:team/tool.git", "", "team/tool"},
        {"https://gitea.local/group/project", "", "group/project"},
        {"https://git-codecommit.us-east-1.amazonaws.com/v1/repos/my-repo", "", "my-repo"},
        {"ssh://git-codecommit.eu-west-1.amazonaws.com/v1/repos/other", "", "other"},
        {"/srv/mirror/path", "", "mirror/path"},  // the generic form takes the last two elements
        {"mirror", "", "mirror"},
    };
    // Each case only rewrites the URL of this one "origin" remote, so the remote is created once,
    // with a throwaway URL, before the loop.
    git_remote* remote = nullptr;
    ASSERT_EQ(git_remote_create(&remote, repo_, "origin", "https://example.org/x/y"), 0);
    git_remote_free(remote);
    for (const auto& c : cases) {
        ASSERT_EQ(git_remote_set_url(repo_, "origin", c.url.c_str()), 0);
        // The third argument is the server host to accept besides github.com, as in the
        // git.example.org row. The last argument names a remote; the final call below asks for
        // "upstream", which was never created, and fails.
        auto repo = FindGithubRepo(Context::Background(), dir_.Path().string(), c.instance, "");
        ASSERT_TRUE(repo) << c.url << ": " << repo.error().Message();
        EXPECT_EQ(*repo, c.want) << c.url;
    }
    EXPECT_FALSE(FindGithubRepo(Context::Background(), dir_.Path().string(), "", "upstream"));
}

// A plain temporary directory holds no repository, so both lookups return an error instead of a
// value.
TEST(GitDiscoveryTest, OutsideARepositoryFails) {
    skerrow::testing::TempDir dir;
    EXPECT_FALSE(FindGitRevision(Context::Background(), dir.Path().string()));
    EXPECT_FALSE(FindGitRef(Context::Background(), dir.Path().string()));
}

}  // namespace
}  // namespace quern::model
