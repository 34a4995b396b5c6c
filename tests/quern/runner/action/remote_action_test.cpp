// Actions of other repositories: parsing `uses`, the engine's git action
// cache on repositories made on disk and served as file:// URLs, and remote
// actions (and the checkout of the job's own repository) run end to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sstream>

#include "common/base64.h"
#include "quern/host/tar_source.h"
#include "quern/runner/action/action_fixture.h"
#include "quern/runner/action/git_action_cache.h"
#include "quern/runner/action/remote_action.h"
#include "quern/runner/engine_fixture.h"
#include "support/tiny_http_server.h"

namespace quern::runner {
namespace {

using common::Context;
using ::testing::AllOf;
using testing::CommitTree;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::EngineRun;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using testing::WriteTree;

// newRemoteAction splits org/repo[/path]@ref at the first '@', so "o/r@releases/v1@x" keeps
// "releases/v1@x" as its ref. A missing '@', an empty ref, a single name before '@' or an empty
// org each give nullopt.
TEST(RemoteActionTest, UsesIsParsedIntoItsParts) {
    struct Case {
        std::string uses;
        // The order here matches the vector built from the parsed action below; nullopt means
        // parsing must fail.
        std::optional<std::vector<std::string>> parts;  // org, repo, path, ref
    };
    const std::vector<Case> cases = {
        {"actions/checkout@v4", std::vector<std::string>{"actions", "checkout", "", "v4"}},
        {"owner/repo/sub/dir@main", std::vector<std::string>{"owner", "repo", "sub/dir", "main"}},
        {"o/r@releases/v1@x", std::vector<std::string>{"o", "r", "", "releases/v1@x"}},
        {"owner/repo", std::nullopt},
        {"owner/repo@", std::nullopt},
        {"owner@v1", std::nullopt},
        {"/repo@v1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uses);
        auto action = newRemoteAction(c.uses);
        // An ASSERT failure returns from the whole test, so a mismatch never reaches the
        // dereference of action below.
        ASSERT_EQ(action.has_value(), c.parts.has_value());
        if (!action) continue;
        EXPECT_EQ((std::vector<std::string>{action->Org, action->Repo, action->Path, action->Ref}), *c.parts);
        // The clone URL uses only org and repo, so the path and ref of "owner/repo/sub/dir@main"
        // do not appear in it.
        EXPECT_EQ(action->CloneURL(), "https://github.com/" + action->Org + "/" + action->Repo);
    }
    EXPECT_EQ(safeFilename(R"(a/b@v1:<>"\|?*)"), "a-b@v1--------");
    // A path under the cache root loses that root; a path that is already relative comes back
    // unchanged.
    EXPECT_EQ(getOsSafeRelativePath("/cache/a/b", "/cache"), "a/b");
    EXPECT_EQ(getOsSafeRelativePath("a/b", "/cache"), "a/b");
}

// The checkout counts as local only for the exact, case-sensitive "actions/checkout" whose with,
// if it names a repository or a ref, names the job's own.
TEST(RemoteActionTest, OnlyACheckoutOfTheJobsOwnRepositoryAndRefIsLocal) {
    model::GithubContext github;
    github.Repository = "me/project";
    github.Ref = "refs/heads/main";
    struct Case {
        std::string uses;
        std::map<std::string, std::string> with;
        bool local;
    };
    const std::vector<Case> cases = {
        {"actions/checkout@v4", {}, true},
        {"actions/checkout@v4", {{"repository", "me/project"}, {"ref", "refs/heads/main"}}, true},
        {"actions/checkout@v4", {{"repository", "other/project"}}, false},
        {"actions/checkout@v4", {{"ref", "refs/heads/dev"}}, false},
        {"Actions/Checkout@v4", {}, false},
        {"actions/setup-node@v4", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uses);
        model::Step step;
        step.Uses = c.uses;
        step.With = c.with;
        EXPECT_EQ(isLocalCheckout(github, step), c.local);
    }
}

// The names and contents of a tar stream's entries.
std::map<std::string, std::string> entries(common::Reader& stream) {
    // The deleter archive_read_free closes and frees the reader when it leaves scope, on every
    // return.
    std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), archive_read_free);
    archive_read_support_format_tar(reader.get());
    // The empty format lets a zero-length stream open as an archive with no entries instead of
    // failing.
    archive_read_support_format_empty(reader.get());
    // TarSource lets libarchive pull the stream's bytes through its Read callback, with &source as
    // the client data.
    host::TarSource source(stream);
    EXPECT_EQ(archive_read_open(reader.get(), &source, nullptr, host::TarSource::Read, nullptr), ARCHIVE_OK);
    std::map<std::string, std::string> files;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        // The body is sized from the header's size, so archive_read_data fills the whole entry in
        // one call.
        std::string body(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
        archive_read_data(reader.get(), body.data(), body.size());
        // An entry whose pathname repeats replaces the earlier body in the map.
        files[archive_entry_pathname(entry)] = body;
    }
    return files;
}

// Each test gets a git repository at server_/a/b with one commit tagged v1 and an empty action
// cache below cacheDir_.
class GitActionCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Values starting with "->" become links to the rest of the value, as the archive test's
        // expected contents show. "outside" points three levels up, out of the repository.
        WriteTree(server_.Path() / "a/b", {{"action.yml", "root"},
                                           {"sub/dir/action.yml", "sub"},
                                           {"sub/dir/lib/x.js", "x"},
                                           {"shared/action.yml", "shared"},
                                           {"linked/action.yml", "->../shared/action.yml"},
                                           {"alias", "->sub/dir"},
                                           {"outside", "->../../../etc/passwd"}});
        // commit_ is the sha that every ref of this repository must resolve to.
        commit_ = CommitTree(server_.Path() / "a/b", "v1");
    }

    std::string url() const { return "file://" + server_.Path().string() + "/a/b"; }

    skerrow::testing::TempDir server_;
    skerrow::testing::TempDir cacheDir_;
    // cache_ is declared after cacheDir_, so that directory already exists when its path builds
    // the cache root.
    GitActionCache cache_{cacheDir_.Path().string() + "/quern"};
    std::string commit_;
};

// A short tag, the branch, a full ref name and a full sha all resolve to one commit. They are kept
// in one bare repository per action, named after it with '/' turned into '-'.
TEST_F(GitActionCacheTest, FetchResolvesRefsIntoABareRepositoryPerAction) {
    auto ctx = Context::Background();
    for (const auto& ref : std::vector<std::string>{"v1", "main", "refs/tags/v1", commit_}) {
        SCOPED_TRACE(ref);
        auto sha = cache_.Fetch(ctx, "a/b", url(), ref, "");
        ASSERT_TRUE(sha) << sha.error().Message();
        EXPECT_EQ(*sha, commit_);
    }
    EXPECT_TRUE(std::filesystem::is_directory(cacheDir_.Path() / "quern/a-b.git"));
    // No temporary reference is left behind.
    auto refs = testing::Git(cacheDir_.Path() / "quern/a-b.git", {"for-each-ref"});
    // An empty for-each-ref means Fetch removed any reference it made while resolving the ref.
    EXPECT_EQ(refs, "");

    // A commit already fetched needs the server no more.
    std::filesystem::remove_all(server_.Path() / "a");
    // The server is gone, so this sha can only come from the cached bare repository.
    auto again = cache_.Fetch(ctx, "a/b", url(), commit_, "");
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_EQ(*again, commit_);
}

// Each failure must name the URL, the ref and the cache repository. The causes are an unknown ref,
// a missing repository, a closed port, a ref holding a refspec colon, and a 40-digit sha the
// repository lacks.
TEST_F(GitActionCacheTest, FetchFailuresNameUrlRefAndRepository) {
    auto ctx = Context::Background();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {url(), "no-such-ref"},
        {"file:///nonexistent/a/b", "v1"},
        {"http://127.0.0.1:1/a/b", "v1"},
        {url(), "main:refs/heads/evil"},
        {url(), "0123456789012345678901234567890123456789"},
    };
    for (const auto& [from, ref] : cases) {
        SCOPED_TRACE(ref);
        auto sha = cache_.Fetch(ctx, "a/b", from, ref, "");
        ASSERT_FALSE(sha);
        EXPECT_THAT(sha.error().Message(), AllOf(HasSubstr(from), HasSubstr(ref), HasSubstr("a-b.git")));
    }
}

// Serves the repositories below root with git's own smart HTTP server
// (git http-backend) to requests that authenticate with the token.
skerrow::testing::HttpAnswer serveGit(const std::filesystem::path& root, const std::string& token,
                                      const skerrow::testing::HttpExchange& request) {
    // Header lookups use lower-case names, both here and for content-type below.
    auto authorization = request.Headers.find("authorization");
    // Basic credentials are the base64 of "token:" followed by the token, so only a request
    // carrying the expected token reaches git.
    if (authorization == request.Headers.end() ||
        authorization->second != "Basic " + common::Base64Encode("token:" + token)) {
        skerrow::testing::HttpAnswer refused;
        // A 401 with a Basic challenge refuses the request in the standard HTTP way.
        refused.Status = 401;
        refused.Headers = {{"WWW-Authenticate", "Basic realm=\"git\""}};
        return refused;
    }
    // Splitting at the first '?' gives CGI its variables: "/a/b/info/refs?service=git-upload-pack"
    // yields PATH_INFO "/a/b/info/refs" and QUERY_STRING "service=git-upload-pack".
    auto query = request.Target.find('?');
    skerrow::testing::ProcessOptions cgi;
    cgi.args = {"git", "http-backend"};
    // GIT_HTTP_EXPORT_ALL lets http-backend serve repositories that lack a git-daemon-export-ok
    // file.
    cgi.env = {{"GIT_PROJECT_ROOT", root.string()},
               {"GIT_HTTP_EXPORT_ALL", "1"},
               {"REQUEST_METHOD", request.Method},
               {"PATH_INFO", request.Target.substr(0, query)},
               {"QUERY_STRING", query == std::string::npos ? "" : request.Target.substr(query + 1)},
               {"CONTENT_TYPE", request.Headers.contains("content-type") ? request.Headers.at("content-type") : ""},
               {"CONTENT_LENGTH", std::to_string(request.Body.size())}};
    cgi.input = request.Body;
    // /usr/bin/env runs git from PATH with the CGI variables set.
    auto output = skerrow::testing::RunProcess("/usr/bin/env", cgi).output;
    skerrow::testing::HttpAnswer answer;
    // CGI output is the headers, a blank line, then the body.
    auto end = output.find("\r\n\r\n");
    std::istringstream headers(output.substr(0, end));
    for (std::string line; std::getline(headers, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(": ");
        if (colon == std::string::npos) continue;
        auto name = line.substr(0, colon);
        // std::stoi reads only the leading number of a value such as "200 OK".
        if (name == "Status") answer.Status = std::stoi(line.substr(colon + 2));
        else answer.Headers.emplace_back(name, line.substr(colon + 2));
    }
    // Output without a blank line is taken to have no body.
    answer.Body = end == std::string::npos ? "" : output.substr(end + 4);
    return answer;
}

TEST_F(GitActionCacheTest, TheTokenAuthenticatesFetchesOverHttp) {
    // The test is skipped on hosts without git, which http-backend needs.
    REQUIRE_HOST_PROGRAM(git, "git");
    skerrow::testing::TinyHttpServer server([this](const skerrow::testing::HttpExchange& request) {
        return serveGit(server_.Path(), "s3cret", request);
    });
    auto ctx = Context::Background();
    // Both an empty and a wrong token must be refused, and the refusal must not show the real
    // token.
    for (const std::string token : {"", "wrong"}) {
        SCOPED_TRACE(token);
        auto refused = cache_.Fetch(ctx, "a/b", server.URL() + "/a/b", "v1", token);
        ASSERT_FALSE(refused);
        EXPECT_THAT(refused.error().Message(), Not(HasSubstr("s3cret")));
    }
    auto sha = cache_.Fetch(ctx, "a/b", server.URL() + "/a/b", "v1", "s3cret");
    ASSERT_TRUE(sha) << sha.error().Message();
    EXPECT_EQ(*sha, commit_);
}

// A directory prefix yields its files relative to it, and a file prefix yields that file under its
// full path. A link to a file carries its target's content under the link's name, and a link to a
// directory is followed.
TEST_F(GitActionCacheTest, ArchivesHoldThePrefixsFilesWithLinksResolved) {
    auto ctx = Context::Background();
    ASSERT_TRUE(cache_.Fetch(ctx, "a/b", url(), "v1", ""));
    struct Case {
        std::string prefix;
        std::map<std::string, std::string> files;
    };
    const std::vector<Case> cases = {
        {"sub/dir", {{"action.yml", "sub"}, {"lib/x.js", "x"}}},
        {"sub/dir/action.yml", {{"sub/dir/action.yml", "sub"}}},
        {"linked/action.yml", {{"linked/action.yml", "shared"}}},
        {"alias", {{"action.yml", "sub"}, {"lib/x.js", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        auto tar = cache_.GetTarArchive(ctx, "a/b", commit_, c.prefix);
        ASSERT_TRUE(tar) << tar.error().Message();
        EXPECT_EQ(entries(**tar), c.files);
    }
    // The whole tree, except for a link that leaves it.
    auto whole = cache_.GetTarArchive(ctx, "a/b", commit_, "");
    // The whole tree fails because "outside" leads out of it, and the error names that link.
    ASSERT_FALSE(whole);
    EXPECT_THAT(whole.error().Message(), HasSubstr("outside"));
    // A sha the cache never fetched cannot be archived.
    auto missing = cache_.GetTarArchive(ctx, "a/b", "0123456789012345678901234567890123456789", "");
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().Message(), HasSubstr("failed to read the commit"));
}

// A job that uses remote actions served from a directory of repositories.
class RemoteActionRunTest : public ::testing::Test {
protected:
    EngineRun& Prepare(EngineRun& run) {
        run.Configuration().GitHubServerURL = "file://" + server_.Path().string();
        run.Configuration().ActionCacheDir = cache_.Path().string();
        run.Configuration().Env["NODE_PATH"] = toolkit_;
        return run;
    }
    void SetUp() override {
        auto toolkit = testing::ActionsToolkit();
        // GTEST_SKIP in SetUp skips the test body as well.
        if (!toolkit || !skerrow::testing::FindHostProgram("node")) {
            GTEST_SKIP() << "node or the actions toolkit is not installed (run scripts/install-deps)";
        }
        toolkit_ = *toolkit;
    }

    skerrow::testing::TempDir server_;
    skerrow::testing::TempDir cache_;
    std::string toolkit_;
};

TEST_F(RemoteActionRunTest, JavaScriptActionInASubdirectoryWithPreAndPostRunsTwiceFromTheCache) {
    // Every stage prints its name, taken from the script's file name, with its input and the
    // action's repository and ref. Pre saves state, and post reads it.
    const std::string js = R"(
const core = require('@actions/core');
const stage = require('path').basename(process.argv[1], '.js');
console.log(`${stage} ${core.getInput('word')} ${process.env.GITHUB_ACTION_REPOSITORY}@${process.env.GITHUB_ACTION_REF}`);
if (stage === 'pre') core.saveState('from', 'pre');
if (stage === 'post') console.log(`state ${core.getState('from')}`);
)";
    // The default input "github.server_url != ''" is true, because Prepare sets a server URL.
    WriteTree(server_.Path() / "owner/tools", {{"sub/dir/action.yml", R"(
inputs: {word: {description: w, default: "${{ github.server_url != '' }}"}}
runs: {using: node20, pre: pre.js, main: main.js, post: post.js}
)"},
                                               {"sub/dir/pre.js", js},
                                               {"sub/dir/main.js", js},
                                               {"sub/dir/post.js", js}});
    // The commit is reachable both as tag v2 and as main, so the two steps fetch one repository
    // under two refs.
    CommitTree(server_.Path() / "owner/tools", "v2");
    const std::string workflow = R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    steps:
      - uses: owner/tools/sub/dir@v2
      - uses: owner/tools/sub/dir@main
        with: {word: given}
)";
    // Both rounds share the same cache directory, which makes the second round run from the cache.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EngineRun run(workflow);
        Prepare(run);
        ASSERT_TRUE(run.Run("build"));
        EXPECT_EQ(run.Result("build"), JobStatus::Success);
        std::vector<std::string> lines;
        for (const auto& line : run.Output()) {
            // Lines starting with "::" are the commands the toolkit prints, such as save-state,
            // and are left out.
            if (!line.starts_with("::")) lines.push_back(line);
        }
        // Pre stages run in step order, then the mains, then the posts in reverse order. Each post
        // sees the state its own step's pre saved.
        EXPECT_THAT(lines,
                    ElementsAre("pre true owner/tools@v2", "pre given owner/tools@main", "main true owner/tools@v2",
                                "main given owner/tools@main", "post given owner/tools@main", "state pre",
                                "post true owner/tools@v2", "state pre"));
        // The second step finds the repository the first one fetched; the
        // second run finds it for both.
        int cached = 0;
        // Round 0 reuses the repository once, for the second step; round 1 reuses it for both
        // steps, so the count is round + 1.
        for (const auto& entry : run.Entries()) cached += entry.message.starts_with("Using cached action repository");
        EXPECT_EQ(cached, round + 1);
    }
    EXPECT_TRUE(std::filesystem::is_directory(cache_.Path() / "owner-tools.git"));
}

// pre-if is evaluated against the step's inputs, and post-if failure() runs post only after main
// failed. The "fail" input reaches main.js as INPUT_FAIL and sets its exit code.
TEST_F(RemoteActionRunTest, PreIfAndPostIfDecideWhetherThoseStagesRun) {
    WriteTree(server_.Path() / "owner/gated",
              {{"action.yml",
                "runs: {using: node20, pre: pre.js, pre-if: \"inputs.pre == 'yes'\", main: "
                "main.js, post: post.js, post-if: failure()}\n"
                "inputs: {pre: {description: run pre}}\n"},
               {"pre.js", "console.log('pre')"},
               {"main.js", "console.log('main'); process.exitCode = process.env.INPUT_FAIL === 'yes' ? 1 : 0"},
               {"post.js", "console.log('post')"}});
    CommitTree(server_.Path() / "owner/gated", "v1");
    struct Case {
        std::string with;
        std::vector<std::string> output;
    };
    const std::vector<Case> cases = {
        {"{pre: 'no'}", {"main"}},
        {"{pre: 'yes'}", {"pre", "main"}},
        {"{pre: 'no', fail: 'yes'}", {"main", "post"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.with);
        EngineRun run(
            "on: push\njobs:\n  build:\n    runs-on: self-hosted\n    steps:\n      - uses: owner/gated@v1\n"
            "        with: " +
            c.with + "\n");
        Prepare(run);
        ASSERT_TRUE(run.Run("build"));
        EXPECT_EQ(run.Output(), c.output);
    }
}

// Each bad uses fails the job, yet the always() step after it still prints "later". The bad forms
// are a missing ref, an unknown ref, a missing repository and a repository without action.yml.
TEST_F(RemoteActionRunTest, BadRemoteActionsFailTheirStepOnly) {
    WriteTree(server_.Path() / "owner/empty", {{"README", "no action here"}});
    CommitTree(server_.Path() / "owner/empty", "v1");
    struct Case {
        std::string uses;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"owner/empty",
         "expected format {org}/{repo}[/path]@ref. Actual 'owner/empty' Input string was not in a "
         "correct format"},
        {"owner/empty@nope", "failed to fetch"},
        {"owner/missing@v1", "failed to fetch"},
        {"owner/empty@v1",
         "failed to read 'action.yml' from action 'owner/empty@v1' with path '' of step file does "
         "not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uses);
        EngineRun run("on: push\njobs:\n  build:\n    runs-on: self-hosted\n    steps:\n      - uses: " + c.uses +
                      "\n      - if: always()\n        run: echo later\n");
        Prepare(run);
        ASSERT_TRUE(run.Run("build"));
        EXPECT_EQ(run.Result("build"), JobStatus::Failure);
        EXPECT_THAT(run.Messages(), Contains(HasSubstr(c.expected)));
        EXPECT_THAT(run.Output(), Contains("later"));
    }
}

// The first checkout names no other repository or ref, so it copies the workdir, leaving out what
// .gitignore lists. The second names another repository and runs the served action.
TEST_F(RemoteActionRunTest, CheckoutOfTheOwnRepositoryCopiesTheWorkspaceAndAnyOtherRunsTheAction) {
    REQUIRE_HOST_PROGRAM(bash, "bash");
    WriteTree(server_.Path() / "actions/checkout",
              {{"action.yml", "runs: {using: node20, main: main.js}\n"},
               {"main.js", "console.log(`real checkout of ${process.env.INPUT_REPOSITORY}`)"}});
    CommitTree(server_.Path() / "actions/checkout", "v4");
    EngineRun run(R"(
on: push
jobs:
  build:
    runs-on: self-hosted
    steps:
      - uses: actions/checkout@v4
      - run: cat kept.txt; test ! -e ignored.txt && echo ignored left out
      - uses: actions/checkout@v4
        with: {repository: someone/else}
)");
    Prepare(run);
    // UseGitIgnore is what makes the copy leave out ignored.txt.
    run.Configuration().UseGitIgnore = true;
    WriteTree(run.Configuration().Workdir,
              {{"kept.txt", "workspace file\n"}, {"ignored.txt", "x\n"}, {".gitignore", "ignored.txt\n"}});
    ASSERT_TRUE(run.Run("build"));
    EXPECT_EQ(run.Result("build"), JobStatus::Success);
    EXPECT_THAT(run.Output(), ElementsAre("workspace file", "ignored left out", "real checkout of someone/else"));
    // The own checkout fetched nothing.
    EXPECT_THAT(run.Messages(), Contains(HasSubstr("git fetch")).Times(1));
}

}  // namespace
}  // namespace quern::runner
