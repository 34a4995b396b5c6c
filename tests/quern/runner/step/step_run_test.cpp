/*
 * Tests how StepRun runs a run step on a host environment in a temporary directory.
 * setupShellCommandExecutor chooses the shell from the step, the job and workflow defaults and the
 * step's search path, writes the script under the quern directory, and fills cmd and cmdline.
 * runShellCommandExecutor then runs that command. The fixture links the host's bash and sh into
 * two bin directories so that PATH steers the shell choice, and it collects the host's output
 * under a mutex. useWorkflow resets the run context's cached environment and evaluator for each
 * new workflow.
 */
#include "quern/runner/step/step_run.h"

#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "common/log_text_formatter.h"
#include "common/yaml_parse.h"
#include "quern/core/call_context.h"
#include "quern/host/job_layout.h"
#include "quern/runner/job/run_context.h"
#include "support/host_programs.h"
#include "support/temp_dir.h"

namespace quern::runner {
namespace {

namespace fs = std::filesystem;
using common::Context;
using common::Status;
using Words = std::vector<std::string>;

// A job of one workflow on a host environment in a temporary directory, and
// search paths with and without bash.
class StepRunTest : public ::testing::Test {
protected:
    // Skips unless host bash and sh are found. withBash gets links to both, shOnly to sh alone,
    // each named after the program's file name.
    void SetUp() override {
        auto bash = skerrow::testing::FindHostProgram("bash");
        auto sh = skerrow::testing::FindHostProgram("sh");
        if (!bash || !sh) GTEST_SKIP() << "host programs bash and sh are needed (not in PATH)";
        for (const auto& [dir, programs] : {std::pair{withBash, Words{*bash, *sh}}, std::pair{shOnly, Words{*sh}}}) {
            fs::create_directories(dir);
            for (const auto& program : programs) {
                fs::create_symlink(program, dir + "/" + fs::path(program).filename().string());
            }
        }
        // The host's output writer appends under mu, the lock Output() reads under, and reports
        // success.
        host::JobLayout layout{dir.File("cache"), "job", dir.File("work"),
                               [this](std::string_view bytes) {
                                   std::lock_guard lock(mu);
                                   output.append(bytes);
                                   return Status{};
                               },
                               false};
        auto environment = host::NewHostEnvironment(layout);
        ASSERT_TRUE(environment) << environment.error().Message();
        host = *environment;
        // The job runs on this host. host->Path and GetQuernPath give the expected working
        // directory and the directory that scripts are written under.
        rc.JobContainer = host;
        useWorkflow("on: push\njobs:\n  build: {runs-on: self-hosted, steps: [{run: 'true'}]}\n");
    }

    // Besides swapping the workflow, this clears the stored environment and expression evaluator,
    // so the next step sees the new workflow's env and defaults.
    void useWorkflow(std::string_view text) {
        auto document = common::yaml::ParseDocument(text);
        ASSERT_TRUE(document) << document.error().Message();
        auto workflow = std::make_shared<model::Workflow>();
        ASSERT_TRUE(workflow->UnmarshalYAML(*document));
        rc.Run = {workflow, "build"};
        rc.Environment.Replace(std::nullopt);
        rc.ExprEval.reset();
    }

    // The step of a one-line YAML mapping.
    static model::Step stepOf(std::string_view yaml) {
        auto document = common::yaml::ParseDocument(yaml);
        EXPECT_TRUE(document);
        model::Step step;
        EXPECT_TRUE(model::Decode(*document, step));
        return step;
    }

    // Writes the script and runs it, the main stage without its wrapper.
    Status run(StepRun& sr) { return run(sr, quiet); }
    // Setup and run are chained with Then into one executor, and that executor is called with ctx.
    Status run(StepRun& sr, const Context& ctx) {
        return sr.setupShellCommandExecutor().Then(sr.runShellCommandExecutor())(ctx);
    }

    std::string Output() {
        std::lock_guard lock(mu);
        return output;
    }
    std::string quern() const { return host->GetQuernPath(); }

    // Without a log: the test's workspace is no git repository, which the
    // github context reports.
    Context quiet = core::WithLogger(Context::Background(),
                                     common::log::Logger::New([](std::string_view) {}, common::log::Level::Panic,
                                                              std::make_shared<common::log::TextFormatter>())
                                         ->WithFields({}));
    skerrow::testing::TempDir dir;
    std::string withBash = dir.File("bin-bash");
    std::string shOnly = dir.File("bin-sh");
    std::shared_ptr<host::HostEnvironment> host;
    RunContext rc;
    // mu guards output, which the host's writer fills and Output() and the tests read or clear.
    std::mutex mu;
    std::string output;
};

TEST_F(StepRunTest, ChoosesTheShellAndWritesItsScript) {
    struct Case {
        std::string name;
        std::string defaults;  // of the workflow, then of the job
        std::string step;
        std::string path;    // the step's search path
        Words cmd;           // "{script}" stands for the script's path
        std::string script;  // the file's name and contents
        std::string contents;
    };
    const std::string pwshLast = "if ((Test-Path -LiteralPath variable:/LASTEXITCODE)) { exit $LASTEXITCODE }";
    // With no shell named anywhere, bash gets only -e. A bash named in the step or in the defaults
    // gets --noprofile --norc -e -o pipefail. sh takes over when PATH holds no bash.
    const Words bashDefault = {"bash", "-e", "{script}"};
    const Words bashFromWorkflow = {"bash", "--noprofile", "--norc", "-e", "-o", "pipefail", "{script}"};
    const Words sh = {"sh", "-e", "{script}"};
    // Contents show each shell's wrapping. bash, sh, python and custom shells get a blank first
    // line. pwsh gets an $ErrorActionPreference line before the script and an exit-code line after
    // it. cmd starts with @echo off. A custom shell's {0} becomes the script path, with no
    // extension, and a command without {0} is kept just as split.
    const std::vector<Case> cases = {
        {"bash on the search path", "", "{id: s1, run: echo hi}", withBash, bashDefault, "workflow/s1.sh",
         "\necho hi\n"},
        {"no bash on the search path", "", "{id: s1, run: echo hi}", shOnly, sh, "workflow/s1.sh", "\necho hi\n"},
        {"bash from the workflow", "", "{id: s1, run: echo hi, shell: bash}", shOnly, bashFromWorkflow,
         "workflow/s1.sh", "\necho hi\n"},
        {"pwsh",
         "",
         "{id: s1, run: Write-Host hi, shell: pwsh}",
         withBash,
         {"pwsh", "-command", ".", "{script}"},
         "workflow/s1.ps1",
         "$ErrorActionPreference = 'stop'\nWrite-Host hi\n" + pwshLast},
        {"python",
         "",
         "{id: s1, run: print(1), shell: python}",
         withBash,
         {"python", "{script}"},
         "workflow/s1.py",
         "\nprint(1)\n"},
        {"cmd",
         "",
         "{id: s1, run: echo hi, shell: cmd}",
         withBash,
         {"cmd", "/D", "/E:ON", "/V:OFF", "/S", "/C", "CALL {script}"},
         "workflow/s1.cmd",
         "@echo off\necho hi\n"},
        {"a custom shell",
         "",
         "{id: s1, run: print 1, shell: 'perl -w {0}'}",
         withBash,
         {"perl", "-w", "{script}"},
         "workflow/s1",
         "\nprint 1\n"},
        {"a custom shell without the script",
         "",
         "{id: s1, run: x, shell: echo 'a  b' \"\"}",
         withBash,
         {"echo", "a  b", ""},
         "workflow/s1",
         "\nx\n"},
        {"the job's default over the workflow's", "wf:bash,job:sh", "{id: s1, run: echo hi}", withBash, sh,
         "workflow/s1.sh", "\necho hi\n"},
        {"the workflow's default", "wf:bash", "{id: s1, run: echo hi}", shOnly, bashFromWorkflow, "workflow/s1.sh",
         "\necho hi\n"},
        {"the step's shell over the defaults", "wf:python,job:python", "{id: s1, run: echo hi, shell: sh}", withBash,
         sh, "workflow/s1.sh", "\necho hi\n"},
        {"an expression for the shell", "", "{id: s1, run: echo hi, shell: '${{ env.SHELL_NAME }}'}", withBash, sh,
         "workflow/s1.sh", "\necho hi\n"},
        {"an expression in the script", "", "{id: s1, run: 'echo ${{ env.GREETING }}'}", withBash, bashDefault,
         "workflow/s1.sh", "\necho hello\n"},
        {"CRLF line ends", "", "{id: s1, run: \"echo a\\r\\necho b\\r\\n\"}", withBash, bashDefault, "workflow/s1.sh",
         "\necho a\necho b\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string wfDefaults, jobDefaults;
        // For "wf:bash,job:sh", end is the comma. substr(3, end - 3) gives bash for the workflow,
        // and end + 5 skips ",job:" to give sh for the job.
        if (c.defaults.starts_with("wf:")) {
            auto end = c.defaults.find(',');
            wfDefaults = "defaults: {run: {shell: " + c.defaults.substr(3, end - 3) + "}}\n";
            if (end != std::string::npos) {
                jobDefaults = ", defaults: {run: {shell: " + c.defaults.substr(end + 5) + "}}";
            }
        }
        // The workflow env SHELL_NAME=sh serves the case whose shell is an expression.
        useWorkflow("on: push\nenv: {SHELL_NAME: sh}\n" + wfDefaults + "jobs:\n  build: {runs-on: self-hosted" +
                    jobDefaults + ", steps: [{run: 'true'}]}\n");
        auto step = stepOf(c.step);
        StepRun sr(&step, &rc);
        // PATH is the search path the shell is looked up on, and GREETING feeds the script
        // expression case.
        sr.env = {{"PATH", c.path}, {"GREETING", "hello"}};
        auto status = sr.setupShellCommandExecutor()(quiet);
        ASSERT_TRUE(status) << status.error().Message();
        const auto scriptPath = quern() + "/" + c.script;
        Words cmd;
        for (auto word : c.cmd) {
            // Replaces the placeholder inside a word, so "CALL {script}" keeps its prefix as one
            // word.
            if (auto at = word.find("{script}"); at != std::string::npos) word.replace(at, 8, scriptPath);
            cmd.push_back(word);
        }
        EXPECT_EQ(sr.cmd, cmd);
        ASSERT_TRUE(fs::exists(scriptPath));
        std::ifstream file(scriptPath, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), c.contents);
        // The script may hold secrets: its owner alone reads and runs it.
        EXPECT_EQ(fs::status(scriptPath).permissions() & fs::perms::all, fs::perms::owner_all);
    }
}

TEST_F(StepRunTest, EachRunOfARecordChoosesItsShellAnew) {
    // The jobs of a matrix run the same step records.
    useWorkflow("on: push\njobs:\n  build: {runs-on: self-hosted, steps: [{run: 'true'}]}\n");
    auto step = stepOf("{id: s1, run: 'true'}");
    auto firstCmd = [&](const std::string& path) {
        StepRun sr(&step, &rc);
        sr.env = {{"PATH", path}};
        auto status = sr.setupShellCommandExecutor()(quiet);
        EXPECT_TRUE(status) << status.error().Message();
        // The chosen shell and its first flag, or empty text if no command was set.
        return sr.cmd.empty() ? "" : sr.cmd.front() + " " + sr.cmd.at(1);
    };
    EXPECT_EQ(firstCmd(withBash), "bash -e");
    EXPECT_EQ(firstCmd(shOnly), "sh -e");
    EXPECT_EQ(firstCmd(withBash), "bash -e");
    // The step record's Shell stays empty, so the choice lives in each StepRun. That is why bash
    // returns once PATH holds it again.
    EXPECT_EQ(step.Shell, "");
}

TEST_F(StepRunTest, TheScriptPathIsOneWordWhateverItHolds) {
    auto step = stepOf("{id: s1, run: 'true', shell: 'pwsh -command . \"{0}\"'}");
    StepRun sr(&step, &rc);
    auto status = sr.setupShellCommandExecutor()(quiet);
    ASSERT_TRUE(status) << status.error().Message();
    // cmdline shows {0} replaced inside the quotes, while cmd holds the path as one word without
    // them.
    EXPECT_EQ(sr.cmdline, "pwsh -command . \"" + quern() + "/workflow/s1\"");
    EXPECT_EQ(sr.cmd, (Words{"pwsh", "-command", ".", quern() + "/workflow/s1"}));

    // A command line that cannot be split fails the stage.
    step = stepOf("{id: s1, run: 'true', shell: \"perl '{0}\"}");
    StepRun broken(&step, &rc);
    status = broken.setupShellCommandExecutor()(quiet);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "invalid command line \"perl '{0}\": unterminated single quote");
}

// Script names nest the CurrentStep of each Parent run context, outermost first, joined by
// -composite-, and end with the step's ID; inner's own CurrentStep is not used.
TEST_F(StepRunTest, ScriptNamesInsideCompositeActions) {
    auto step = stepOf("{id: build, run: 'true'}");
    EXPECT_EQ(StepRun(&step, &rc).getScriptName(), "workflow/build");
    RunContext outer, composite, inner;
    outer.CurrentStep = "outer";
    composite.CurrentStep = "s1";
    inner.Parent = &composite;
    EXPECT_EQ(StepRun(&step, &inner).getScriptName(), "workflow/s1-composite-build");
    composite.Parent = &outer;
    EXPECT_EQ(StepRun(&step, &inner).getScriptName(), "workflow/outer-composite-s1-composite-build");
}

TEST_F(StepRunTest, AStepIDThatLeavesTheScriptDirectoryIsRefused) {
    // IDs holding a path separator, or that are "..", are refused with an error naming the ID.
    for (const auto* id : {"../../x", "a/b", ".."}) {
        SCOPED_TRACE(id);
        model::Step step;
        step.ID = id;
        step.Run = "true";
        StepRun sr(&step, &rc);
        auto status = sr.setupShellCommandExecutor()(quiet);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().Message(), "the step ID \"" + std::string(id) + "\" cannot name a script file");
    }
}

TEST_F(StepRunTest, RunsTheScriptWithTheStepsEnvironmentAndDirectory) {
    struct Case {
        std::string name;
        std::string step;
        std::string output;
        std::string error;  // empty for success
    };
    // The working-directory case resolves sub/dir against host->Path.
    fs::create_directories(host->Path + "/sub/dir");
    const std::vector<Case> cases = {
        {"bash", "{id: s1, run: 'echo \"$0 $FOO ${BASH_VERSION:+is bash}\"'}",
         quern() + "/workflow/s1.sh bar is bash\n", ""},
        {"sh", "{id: s1, run: 'echo \"$FOO\"', shell: sh}", "bar\n", ""},
        {"the search path", "{id: s1, run: 'echo \"$PATH\"'}", "/extra/b:/extra/a:" + withBash + "\n", ""},
        {"the working area", "{id: s1, run: pwd}", host->Path + "\n", ""},
        {"a working directory", "{id: s1, run: pwd, working-directory: sub/dir}", host->Path + "/sub/dir\n", ""},
        {"an absolute working directory", "{id: s1, run: pwd, working-directory: " + quern() + "}", quern() + "\n", ""},
        {"CRLF line ends", "{id: s1, run: \"echo one\\r\\ntrue\\r\\necho two\\r\\n\"}", "one\ntwo\n", ""},
        {"an exit status", "{id: s1, run: 'echo before; exit 3; echo after'}", "before\n", "exit status 3"},
        {"-e stops at the first failure", "{id: s1, run: \"false\\necho after\"}", "", "exit status 1"},
        {"pipefail from the workflow's bash", "{id: s1, run: 'false | true', shell: bash}", "", "exit status 1"},
        {"a shell that does not exist", "{id: s1, run: 'true', shell: 'nosuchshell {0}'}",
         "Cannot find: nosuchshell in PATH\n", "Cannot find: nosuchshell in PATH"},
    };
    // Added paths come before the step's PATH, the last added first, giving /extra/b:/extra/a:
    // followed by withBash.
    rc.Environment.AddPath("/extra/a");
    rc.Environment.AddPath("/extra/b");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        output.clear();
        auto step = stepOf(c.step);
        StepRun sr(&step, &rc);
        // FOO is read by the bash and sh cases, and PATH holds both shells.
        sr.env = {{"PATH", withBash}, {"FOO", "bar"}};
        auto status = run(sr);
        EXPECT_EQ(status ? "" : status.error().Message(), c.error);
        EXPECT_EQ(Output(), c.output);
    }
}

TEST_F(StepRunTest, ACancelledStepSaysSo) {
    auto step = stepOf("{id: s1, run: 'echo started; sleep 30'}");
    StepRun sr(&step, &rc);
    sr.env = {{"PATH", withBash + ":" + fs::path(*skerrow::testing::FindHostProgram("sleep")).parent_path().string()}};
    auto [ctx, cancel] = Context::WithCancel(quiet);
    // Cancels the context as soon as the script's output shows it started, which interrupts the
    // sleep.
    host->StdOut = [&cancel](std::string_view bytes) {
        if (bytes.find("started") != std::string_view::npos) cancel();
        return Status{};
    };
    auto status = run(sr, ctx);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().Message().starts_with("this step has been cancelled: signal: "))
        << status.error().Message();
    // Past the opening words, up to position 30, "cancelled" must not appear again, so the message
    // says it once and then names the signal.
    EXPECT_EQ(status.error().Message().find("cancelled", 30), std::string::npos) << status.error().Message();
}

TEST_F(StepRunTest, AScriptThatAddsAMaskIsNotShownInTheDebugLog) {
    std::vector<std::string> messages;
    class Messages : public common::log::Formatter {
    public:
        explicit Messages(std::vector<std::string>& messages) : messages_(messages) {}
        std::string Format(const common::log::Entry& entry) override {
            messages_.push_back(entry.message);
            return {};
        }

    private:
        std::vector<std::string>& messages_;
    };
    // The formatter records every message and prints nothing, so the test can read the debug lines
    // that setup logs.
    auto logger = common::log::Logger::New([](std::string_view) {}, common::log::Level::Debug,
                                           std::make_shared<Messages>(messages));
    auto ctx = core::WithLogger(Context::Background(), logger->WithFields({}));

    auto step = stepOf("{id: s1, run: 'echo \"::add-mask::s3cret\"', shell: sh}");
    // Setup alone writes the script and logs its debug line; the script is never run.
    ASSERT_TRUE(StepRun(&step, &rc).setupShellCommandExecutor()(ctx));
    step = stepOf("{id: s2, run: 'echo hi', shell: sh}");
    ASSERT_TRUE(StepRun(&step, &rc).setupShellCommandExecutor()(ctx));
    rc.Config->InsecureSecrets = true;
    ASSERT_TRUE(StepRun(&step, &rc).setupShellCommandExecutor()(ctx));

    std::vector<std::string> wrote;
    for (const auto& message : messages) {
        if (message.starts_with("Wrote")) wrote.push_back(message);
    }
    // Only the messages starting with Wrote are compared. s1's add-mask script is logged without
    // its contents, and s2's contents appear between blank lines. After InsecureSecrets is set, s2
    // is logged as an add-mask command.
    EXPECT_EQ(wrote, (std::vector<std::string>{"Wrote add-mask command to 'workflow/s1.sh'",
                                               "Wrote command \n\necho hi\n\n to 'workflow/s2.sh'",
                                               "Wrote add-mask command to 'workflow/s2.sh'"}));
}

}  // namespace
}  // namespace quern::runner
