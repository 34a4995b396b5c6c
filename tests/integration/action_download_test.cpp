// Jobs that use actions of other repositories, served by the real local
// Actions service: the real skerrow run --once resolves each action through
// the classic or the launch service, downloads its tarball once into the
// action cache, and runs it (a JavaScript action written with the real
// @actions/core, with pre and post stages and an output, and a composite
// action that uses it). Then the faults of the road: refused resolves and
// downloads, a redirect to another host, a cut or corrupt tarball, a job
// cancelled during its download, a cache directory that cannot be written.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/strings.h"
#include "integration/end_to_end_job.h"
#include "quern/runner/action/action_fixture.h"
#include "support/host_programs.h"

namespace skerrow::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGreeterYAML = R"(name: greeter
inputs:
  who:
    required: true
outputs:
  greeting:
    description: what it said
runs:
  using: node20
  pre: pre.js
  main: index.js
  post: post.js
)";
constexpr std::string_view kGreeterMain = R"(const core = require('@actions/core');
const greeting = `hello ${core.getInput('who')}`;
core.info(`main says ${greeting}`);
core.saveState('said', greeting);
core.setOutput('greeting', greeting);
)";
constexpr std::string_view kGreeterPre = "require('@actions/core').info('pre of the greeter');\n";
constexpr std::string_view kGreeterPost = R"(const core = require('@actions/core');
core.info(`post after ${core.getState('said')}`);
)";
constexpr std::string_view kCompositeYAML = R"(name: twice
outputs:
  both:
    value: ${{ steps.inner.outputs.greeting }}!
runs:
  using: composite
  steps:
    - id: inner
      uses: owner/greeter@v1
      with:
        who: the composite
)";

void writeFile(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A step that uses the action "name@ref" with the inputs.
boost::json::object actionStep(std::string_view id, std::string_view contextName, std::string_view name,
                               std::string_view ref,
                               const std::vector<std::pair<std::string, std::string>>& with = {}) {
    boost::json::array inputs;
    for (const auto& [key, value] : with) inputs.push_back(boost::json::object{{"key", key}, {"value", value}});
    return boost::json::object{
        {"type", "action"},
        {"id", id},
        {"contextName", contextName},
        {"displayNameToken", boost::json::object{{"type", 0}, {"lit", contextName}}},
        {"reference",
         boost::json::object{{"type", "repository"}, {"name", name}, {"ref", ref}, {"repositoryType", "GitHub"}}},
        {"inputs", boost::json::object{{"type", 2}, {"map", std::move(inputs)}}},
    };
}

// A script step that prints an expression's value.
boost::json::object showStep(std::string_view id, std::string_view contextName, std::string_view expression) {
    auto step = ScriptStep(id, contextName, "echo \"shown: $VALUE\"");
    step["environment"] = boost::json::object{
        {"type", 2},
        {"map",
         boost::json::array{boost::json::object{{"key", "VALUE"},
                                                {"value", boost::json::object{{"type", 3}, {"expr", expression}}}}}}};
    return step;
}

// The service's requests whose path begins with prefix.
std::vector<boost::json::object> requestsTo(const DevService& service, std::string_view prefix) {
    std::vector<boost::json::object> found;
    auto list = boost::json::parse(service.Admin("GET", "/_admin/requests"));
    for (const auto& request : list.at("requests").as_array()) {
        if (std::string_view(request.at("path").as_string()).starts_with(prefix)) found.push_back(request.as_object());
    }
    return found;
}

bool hasHeader(const boost::json::object& request, std::string_view name) {
    for (const auto& header : request.at("headers").as_array()) {
        if (common::EqualFold(header.at("name").as_string(), name)) return true;
    }
    return false;
}

// Every file below dir, by name relative to it.
std::vector<std::string> filesBelow(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file()) names.push_back(fs::relative(it->path(), dir).string());
    }
    return names;
}

class ActionDownloadTest : public JobEndToEndTest {
protected:
    void SetUp() override {
        if (!FindHostProgram("node")) GTEST_SKIP() << "node is not installed";
        toolkit_ = std::string(SKERROW_FIXTURES_DIR) + "/actions-toolkit/node_modules";
        if (!fs::exists(toolkit_ + "/@actions/core/package.json")) {
            GTEST_SKIP() << "the actions toolkit is not installed (run scripts/install-deps)";
        }
        // The greeter bundles its node_modules, as published actions do.
        greeter_ = dir_.Path() / "actions" / "greeter";
        writeFile(greeter_ / "action.yml", kGreeterYAML);
        writeFile(greeter_ / "index.js", kGreeterMain);
        writeFile(greeter_ / "pre.js", kGreeterPre);
        writeFile(greeter_ / "post.js", kGreeterPost);
        fs::copy(toolkit_, greeter_ / "node_modules", fs::copy_options::recursive);
        composite_ = dir_.Path() / "actions" / "composite";
        writeFile(composite_ / "action.yml", kCompositeYAML);
    }

    // Registers an action with the service; extra: further keys of the registration.
    std::string Register(std::string_view name, const fs::path& dir, boost::json::object extra = {}) {
        extra["name"] = name;
        extra["ref"] = "v1";
        extra["dir"] = dir.string();
        return std::string(boost::json::parse(service_.Admin("POST", "/_admin/actions", boost::json::serialize(extra)))
                               .at("sha")
                               .as_string());
    }

    fs::path CacheHome() const { return dir_.Path() / "cache"; }
    fs::path ActionCache() const { return CacheHome() / "quern"; }

    std::unique_ptr<Process> Runner(std::map<std::string, std::string> env = {}) {
        auto options = Options({"run", "--once"});
        options.env = std::move(env);
        options.env.emplace("XDG_CACHE_HOME", CacheHome().string());
        auto runner = std::make_unique<Process>(SKERROW_BINARY, options);
        EXPECT_TRUE(runner->WaitForOutput("Listening for Jobs: r1"));
        return runner;
    }

    // Runs the steps as one job of the kind; gives the job and the runner's output.
    // serverURL: the github context's server_url, when given.
    std::pair<StoredJob, std::string> Run(boost::json::array steps, const std::string& kind = "classic",
                                          std::map<std::string, std::string> env = {},
                                          const std::string& serverURL = "") {
        auto message = FixtureMessage();
        message.erase("JobOutputs");
        message["Steps"] = std::move(steps);
        if (!serverURL.empty()) {
            for (auto& entry : message.at("ContextData").at("github").at("d").as_array()) {
                if (entry.at("k") == "server_url") entry.as_object()["v"] = serverURL;
            }
        }
        auto runner = Runner(std::move(env));
        auto queued = Queue(message, kind);
        auto ended = runner->WaitFor(kJobLimit);
        EXPECT_TRUE(ended) << "the job did not end within " << kJobLimit.count() << " s";
        std::string output = ended ? ended->output : "";
        if (ended) {
            EXPECT_EQ(ended->status, 0) << output;
        }
        return {StoredJob(service_.Job(queued.PlanID)), output};
    }

    std::string toolkit_;
    fs::path greeter_;
    fs::path composite_;
};

std::string stepResult(const StoredJob& job, std::string_view refName) {
    const auto* record = job.Record(refName);
    return record != nullptr && record->at("Result").is_string() ? std::string(record->at("Result").as_string()) : "";
}

std::size_t count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A classic and a run-service job each run the JavaScript action directly
// and through the composite action: pre, main and post stages, the outputs,
// one resolve call per use through the job's resolve service, one download.
class ActionJobTest : public ActionDownloadTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ActionJobTest, RunsJavaScriptAndCompositeActionsDownloadedOnce) {
    const auto sha = Register("owner/greeter", greeter_);
    Register("owner/twice", composite_);
    auto [job, output] = Run(
        boost::json::array{
            actionStep("a0000000-0000-4000-8000-000000000001", "greet", "owner/greeter", "v1", {{"who", "world"}}),
            showStep("a0000000-0000-4000-8000-000000000002", "show", "steps.greet.outputs.greeting"),
            actionStep("a0000000-0000-4000-8000-000000000003", "twice", "owner/twice", "v1"),
            showStep("a0000000-0000-4000-8000-000000000004", "show2", "steps.twice.outputs.both"),
        },
        GetParam());

    if (GetParam() == "classic") EXPECT_EQ(job.Json().at("result"), "Succeeded") << job.AllLogs();
    else EXPECT_EQ(job.Completion().at("conclusion"), "succeeded") << job.AllLogs();
    for (const auto* refName : {"greet", "show", "twice", "show2"}) {
        EXPECT_EQ(stepResult(job, refName), "Succeeded") << refName << "\n" << job.AllLogs();
    }
    const auto logs = job.AllLogs();
    for (const auto* line :
         {"pre of the greeter", "main says hello world", "post after hello world", "shown: hello world",
          "main says hello the composite", "post after hello the composite", "shown: hello the composite!"}) {
        EXPECT_NE(logs.find(line), std::string::npos) << line << "\n" << logs;
    }
    const auto jobLog = job.Log("end_to_end");  // every line of the job once
    EXPECT_EQ(count(jobLog, "Downloading action owner/greeter (sha:" + sha + ")"), 1U) << jobLog;
    EXPECT_GE(count(jobLog, "Found cache for action owner/greeter (sha:" + sha + ")"), 1U) << jobLog;
    EXPECT_EQ(requestsTo(service_, "/_actions/tarball/owner/greeter/").size(), 1U);
    const auto resolves = GetParam() == "classic" ? requestsTo(service_, "/tenant/")
                                                  : requestsTo(service_, "/_launch/");
    std::size_t resolveCalls = 0;
    for (const auto& request : resolves) {
        if (std::string_view(request.at("path").as_string()).ends_with("/actiondownloadinfo") ||
            std::string_view(request.at("path").as_string()).ends_with("/runnerresolve/actions")) {
            ++resolveCalls;
        }
    }
    EXPECT_GE(resolveCalls, 3U);  // the greeter, the composite, the greeter inside it

    // The tarballs stay for the next job, readable by the runner's user only.
    for (const auto& name : filesBelow(ActionCache())) {
        if (!name.ends_with(".tar")) continue;
        EXPECT_EQ(fs::status(ActionCache() / name).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << name;
    }
    EXPECT_TRUE(fs::exists(ActionCache() / ("owner.greeter." + sha + ".tar")));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ActionJobTest, ::testing::Values("classic", "run_service"));

// Two jobs one after the other: the second finds the tarball of the first.
// The service packs this action from a commit of a git repository.
TEST_F(ActionDownloadTest, ASecondJobFindsTheCachedTarball) {
    const auto commit = quern::runner::testing::CommitTree(greeter_, "v1");
    const auto sha = std::string(
        boost::json::parse(service_.Admin("POST", "/_admin/actions",
                                          boost::json::serialize(boost::json::object{
                                              {"name", "owner/greeter"}, {"ref", "v1"}, {"git", greeter_.string()}})))
            .at("sha")
            .as_string());
    EXPECT_EQ(sha, commit);
    const auto steps = boost::json::array{
        actionStep("b0000000-0000-4000-8000-000000000001", "greet", "owner/greeter", "v1", {{"who", "again"}})};
    auto [first, firstOutput] = Run(steps);
    auto [second, secondOutput] = Run(steps);
    EXPECT_EQ(second.Json().at("result"), "Succeeded") << second.AllLogs();
    EXPECT_NE(first.Log("end_to_end").find("Downloading action owner/greeter (sha:" + sha + ")"), std::string::npos)
        << first.Log("end_to_end");
    EXPECT_NE(second.Log("end_to_end").find("Found cache for action owner/greeter (sha:" + sha + ")"),
              std::string::npos)
        << second.Log("end_to_end");
    EXPECT_EQ(second.Log("end_to_end").find("Downloading action"), std::string::npos);
    EXPECT_NE(second.AllLogs().find("main says hello again"), std::string::npos);
    EXPECT_EQ(requestsTo(service_, "/_actions/tarball/").size(), 1U);
}

// A download token of the service goes with the download to the service's
// host, but not on to the other host it redirects to.
TEST_F(ActionDownloadTest, CredentialsStayWithTheFirstHostOfARedirect) {
    Register("owner/greeter", greeter_, {{"token", "download-token"}, {"redirect", true}});
    auto [job, output] = Run(boost::json::array{
        actionStep("d0000000-0000-4000-8000-000000000001", "greet", "owner/greeter", "v1", {{"who", "there"}})});
    EXPECT_EQ(job.Json().at("result"), "Succeeded") << job.AllLogs();
    const auto first = requestsTo(service_, "/_actions/redirect/");
    const auto second = requestsTo(service_, "/_actions/tarball/");
    ASSERT_EQ(first.size(), 1U);
    ASSERT_EQ(second.size(), 1U);
    EXPECT_TRUE(hasHeader(first[0], "Authorization"));
    EXPECT_FALSE(hasHeader(second[0], "Authorization"));
    EXPECT_EQ(second[0].at("status"), 200);
    EXPECT_EQ(job.AllLogs().find("download-token"), std::string::npos);
}

// A SHA that is not a full commit id caches the tarball for the job only.
TEST_F(ActionDownloadTest, AShortShaIsCachedForTheJobOnly) {
    Register("owner/greeter", greeter_, {{"short_sha", true}});
    auto [job, output] = Run(boost::json::array{
        actionStep("e0000000-0000-4000-8000-000000000001", "greet", "owner/greeter", "v1", {{"who", "briefly"}})});
    EXPECT_EQ(job.Json().at("result"), "Succeeded") << job.AllLogs();
    EXPECT_NE(job.AllLogs().find("main says hello briefly"), std::string::npos) << job.AllLogs();
    EXPECT_EQ(filesBelow(ActionCache()), std::vector<std::string>{});
}

// Each fault fails the step that uses the action with a clear message and
// leaves no file in the cache; the runner lives on and reports the job.
TEST_F(ActionDownloadTest, FaultsFailTheStepAndLeaveNoFile) {
    struct Case {
        std::string name;
        boost::json::object registration;  // nothing: the action is not registered
        std::string fault;                 // a fault rule, or ""
        std::string message;
    };
    const std::vector<Case> cases = {
        {"unknown action", {}, "", "no action found for https://github.com/owner/greeter"},
        {"resolve refused",
         {{"token", ""}},
         R"({"method": "POST", "status": 500, "path": "/tenant/{t}/_apis/distributedtask/{s}/hubs/{h}/plans/{p}/actiondownloadinfo"})",
         "http failure"},
        {"download refused",
         {{"status", 404}},
         "",
         "response {\"message\":\"the tarball of owner/greeter is refused\"}"},
        {"tarball cut short", {{"truncate", true}}, "", "failed to fetch"},
        {"corrupt gzip", {{"corrupt", true}}, "", "failed to read 'action.yml' from action"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_.Admin("DELETE", "/_admin/actions");
        if (!c.registration.empty()) Register("owner/greeter", greeter_, c.registration);
        if (!c.fault.empty()) service_.Admin("POST", "/_admin/faults", c.fault);
        auto [job, output] = Run(boost::json::array{
            actionStep("f0000000-0000-4000-8000-000000000001", "greet", "owner/greeter", "v1", {{"who", "nobody"}}),
            ScriptStep("f0000000-0000-4000-8000-000000000002", "after", "echo after", "always()")});
        EXPECT_EQ(job.Json().at("result"), "Failed") << job.AllLogs();
        EXPECT_EQ(stepResult(job, "greet"), "Failed");
        EXPECT_EQ(stepResult(job, "after"), "Succeeded");
        EXPECT_NE(job.AllLogs().find(c.message), std::string::npos) << job.AllLogs();
        EXPECT_EQ(job.AllLogs().find("main says"), std::string::npos);
        EXPECT_EQ(filesBelow(ActionCache()), std::vector<std::string>{});
        service_.Admin("DELETE", "/_admin/faults");
    }
}

// With SKERROW_DOWNLOAD_ACTIONS_VIA_GIT the engine fetches the action with
// git from the job's server; the service is not asked.
TEST_F(ActionDownloadTest, ActionsComeWithGitWhenAskedTo) {
    const auto server = dir_.Path() / "server";
    fs::create_directories(server / "owner");
    fs::copy(greeter_, server / "owner" / "greeter", fs::copy_options::recursive);
    quern::runner::testing::CommitTree(server / "owner" / "greeter", "v1");
    auto [job, output] = Run(boost::json::array{actionStep("91000000-0000-4000-8000-000000000001", "greet",
                                                           "owner/greeter", "v1", {{"who", "git"}})},
                             "classic", {{"SKERROW_DOWNLOAD_ACTIONS_VIA_GIT", "true"}}, "file://" + server.string());
    EXPECT_EQ(job.Json().at("result"), "Succeeded") << job.AllLogs();
    EXPECT_NE(job.AllLogs().find("main says hello git"), std::string::npos) << job.AllLogs();
    EXPECT_TRUE(requestsTo(service_, "/_actions/").empty());
    for (const auto& request : requestsTo(service_, "/tenant/")) {
        EXPECT_FALSE(std::string_view(request.at("path").as_string()).ends_with("/actiondownloadinfo"));
    }
}

// A job cancelled while its tarball downloads ends "Canceled" promptly and
// leaves no part of the tarball behind.
TEST_F(ActionDownloadTest, ACancelledDownloadLeavesNoFile) {
    Register("owner/greeter", greeter_);
    service_.Admin("POST", "/_admin/faults",
                   R"({"method": "GET", "status": 0, "delay_ms": 60000, "path": "/_actions/tarball"})");
    auto message = FixtureMessage();
    message.erase("JobOutputs");
    message["Steps"] = boost::json::array{
        actionStep("c1000000-0000-4000-8000-000000000001", "greet", "owner/greeter", "v1", {{"who", "late"}})};
    auto runner = Runner();
    auto queued = Queue(message);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (requestsTo(service_, "/_actions/tarball/").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(requestsTo(service_, "/_actions/tarball/").size(), 1U);
    const auto cancelled = std::chrono::steady_clock::now();
    service_.EnqueueMessage("r1", "JobCancellation", R"({"jobId": ")" + queued.JobID + R"("})");
    auto ended = runner->WaitFor(kJobLimit);
    ASSERT_TRUE(ended);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(15));
    EXPECT_EQ(ended->status, 0) << ended->output;
    EXPECT_EQ(StoredJob(service_.Job(queued.PlanID)).Json().at("result"), "Canceled");
    EXPECT_EQ(filesBelow(ActionCache()), std::vector<std::string>{});
}

// A cache directory that cannot be made: the job warns at its start, and
// fails clearly where it first needs the directory (its own job directory
// lives there too), before the step that uses the action.
TEST_F(ActionDownloadTest, AnUnwritableCacheDirectoryFailsTheJobClearly) {
    Register("owner/greeter", greeter_);
    writeFile(CacheHome(), "a file where the cache directory should be");
    auto [job, output] = Run(boost::json::array{
        actionStep("a1000000-0000-4000-8000-000000000001", "greet", "owner/greeter", "v1", {{"who", "nobody"}})});
    EXPECT_EQ(job.Json().at("result"), "Failed");
    EXPECT_NE(stepResult(job, "greet"), "Succeeded");
    const auto logs = job.Log("end_to_end");
    EXPECT_NE(logs.find("skerrow is be unable to access \"" + ActionCache().string() + "\""), std::string::npos)
        << logs;
    EXPECT_NE(logs.find("mkdir " + ActionCache().string() + ": not a directory"), std::string::npos) << logs;
    EXPECT_TRUE(requestsTo(service_, "/_actions/").empty());
}

}  // namespace
}  // namespace skerrow::testing
