/*
 * Tests the handler a run context gives for workflow commands, the "::name k=v::arg" and "##[name
 * k=v]arg" lines a step prints. RecordingFactory turns each entry the job's logger writes into one
 * text line, and CommandHandlerTest builds a RunContext whose current step s1 already has a
 * result, with a context that carries that logger. feed runs lines through a new handler and
 * returns the lines it kept in the output. Tests then check the recorded entries and the context's
 * environment, outputs, state, path and masks. AnnotationCommandTest adds a workspace directory
 * and an observer that collects annotations.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "common/fs.h"

#include "quern/core/call_context.h"
#include "quern/host/host_environment.h"
#include "quern/runner/job/run_context.h"
#include "quern/runner/log/job_logger.h"
#include "support/temp_dir.h"

namespace quern::runner {
namespace {

using common::Context;
using Lines = std::vector<std::string>;

// Keeps each entry the job's logger writes as "<level> <message>
// <key=value>...", without the job's own fields.
class RecordingFactory : public JobLoggerFactory {
public:
    // The same logger is returned for every call, so each entry lands in this one list.
    std::shared_ptr<common::log::Logger> WithJobLogger() override { return logger; }

    Lines entries;

private:
    // Format records the line and returns an empty string, so the logger's writer receives
    // nothing. Fields every job entry carries are dropped to keep the expected lines short.
    class Recorder : public common::log::Formatter {
    public:
        explicit Recorder(Lines& entries) : entries_(entries) {}
        std::string Format(const common::log::Entry& entry) override {
            std::string line = std::string(common::log::LevelName(entry.level)) + " " + entry.message;
            for (const auto& field : entry.fields) {
                if (field.key == "job" || field.key == "jobID" || field.key == "dryrun" || field.key == "matrix") {
                    continue;
                }
                line += " " + field.key + "=" + field.value.String();
            }
            entries_.push_back(line);
            return {};
        }

    private:
        Lines& entries_;
    };

    // The Debug level keeps debug commands, and the writer lambda discards all output.
    std::shared_ptr<common::log::Logger> logger = common::log::Logger::New([](std::string_view) {},
                                                                           common::log::Level::Debug,
                                                                           std::make_shared<Recorder>(entries));
};

// A host environment whose variable names ignore case.
class CaseInsensitiveHost : public host::HostEnvironment {
public:
    bool IsEnvironmentCaseInsensitive() const override { return true; }
};

// A run context with the job's logger recorded and step s1 running.
class CommandHandlerTest : public ::testing::Test {
protected:
    CommandHandlerTest() {
        // This variable is the opt-in that set-env and add-path need (see
        // SetEnvAndAddPathNeedTheJobsOptIn).
        rc.Config->Env = {{"ACTIONS_ALLOW_UNSECURE_COMMANDS", "true"}};
        rc.JobContainer = std::make_shared<host::HostEnvironment>();
        rc.CurrentStep = "s1";
        // set-output needs an existing result for the current step, which this entry provides.
        rc.StepResults["s1"] = {};
        ctx = WithJobLogger(WithJobLoggerFactory(Context::Background(), factory), "j", "job", *rc.Config, rc.Masks, {});
    }

    // Feeds the lines to one handler; the lines it let through.
    Lines feed(const Lines& lines) {
        // A new handler per call, so a stop-commands token from an earlier feed does not carry
        // over.
        auto handler = rc.commandHandler(ctx);
        Lines passed;
        for (const auto& line : lines) {
            // The handler returns true only for lines that stay in the step's output.
            if (handler(line)) passed.push_back(line);
        }
        return passed;
    }

    std::shared_ptr<RecordingFactory> factory = std::make_shared<RecordingFactory>();
    RunContext rc;
    Context ctx = Context::Background();
};

// Each command is consumed and logged with its name, parsed pairs, decoded argument and raw line.
// "::error file=a%2Cb,line=2::bad%0Athing" gives pairs file:a,b and line:2 and argument
// "bad\nthing". add-mask hides its value in the message, argument and raw line.
TEST_F(CommandHandlerTest, EveryCommandIsLoggedWithItsFieldsAndKeptFromTheOutput) {
    struct Case {
        std::string line;
        Lines entries;
    };
    const std::vector<Case> cases = {
        {"::debug::50%25\n", {"debug   💬  ::debug::50%25\n command=debug kvPairs=map[] arg=50% raw=::debug::50%25\n"}},
        {"::error file=a%2Cb,line=2::bad%0Athing\n",
         {"error   ❗  ::error file=a%2Cb,line=2::bad%0Athing\n command=error kvPairs=map[file:a,b line:2] "
          "arg=bad\nthing raw=::error file=a%2Cb,line=2::bad%0Athing\n"}},
        {"##[warning]w\n", {"warning   🚧  ##[warning]w\n command=warning kvPairs=map[] arg=w raw=##[warning]w\n"}},
        {"::set-env name=A%3A::1%25\n",
         {"info   ⚙  ::set-env:: A:=1% command=set-env kvPairs=map[name:A:] arg=1% raw=::set-env name=A%3A::1%25\n "
          "name=A:"}},
        {"::add-mask::s3%25cret\r\n", {"info   ⚙  *** command=add-mask kvPairs=map[] arg=*** raw=::add-mask::***\r\n"}},
        {"::add-path::/opt/x\n",
         {"info   ⚙  ::add-path:: /opt/x command=add-path kvPairs=map[] arg=/opt/x raw=::add-path::/opt/x\n"}},
        {"##[set-output name=o;]v\n",
         {"info   ⚙  ::set-output:: o=v command=set-output kvPairs=map[name:o] arg=v raw=##[set-output name=o;]v\n "
          "name=o"}},
        {"::save-state name=k::v\n",
         {"info   💾  ::save-state name=k::v\n command=save-state kvPairs=map[name:k] arg=v "
          "raw=::save-state name=k::v\n"}},
        {"::remove-matcher owner=m::\n",
         {"info   ⚙  remove-matcher m: no such matcher command=remove-matcher kvPairs=map[owner:m] arg= "
          "raw=::remove-matcher owner=m::\n"}},
        {"::group::Build\n", {"info   ❓  ::group::Build\n command=group kvPairs=map[] arg=Build raw=::group::Build\n"}},
        {"::stop-commands::tok\n",
         {"info   ⚙  ::stop-commands::tok\n command=stop-commands kvPairs=map[] arg=tok raw=::stop-commands::tok\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        factory->entries.clear();
        EXPECT_EQ(feed({c.line}), Lines{});
        EXPECT_EQ(factory->entries, c.entries);
    }
    factory->entries.clear();
    // Plain text, a command with no line ending and an indented command are all kept in the output
    // and logged as nothing.
    EXPECT_EQ(feed({"plain\n", "::set-output name=x::1", "  ::warning::indented\n"}),
              (Lines{"plain\n", "::set-output name=x::1", "  ::warning::indented\n"}));
    EXPECT_EQ(factory->entries, Lines{});

    // The loop's commands left their effects behind: the decoded env value, output, state, path
    // and the unmasked value "s3%cret".
    EXPECT_EQ(rc.GetEnv().at("A:"), "1%");
    EXPECT_EQ(rc.Environment.Global(), (StringMap{{"A:", "1%"}}));
    EXPECT_EQ(rc.StepResults["s1"].Outputs, (StringMap{{"o", "v"}}));
    EXPECT_EQ(rc.IntraActionState["s1"], (StringMap{{"k", "v"}}));
    EXPECT_EQ(rc.Environment.ExtraPath(), Lines{"/opt/x"});
    EXPECT_EQ(rc.Masks->Values(), Lines{"s3%cret"});
}

TEST_F(CommandHandlerTest, StopCommandsSuspendsCommandsUntilItsToken) {
    // While "tok" suspends commands they are logged as ignored. "::tok::" resumes them, and an
    // empty stop-commands token does not suspend, so b and c are set but a is not.
    EXPECT_EQ(feed({"::stop-commands::tok\n", "::set-output name=a::1\n", "##[warning]w\n", "::tok::\n",
                    "::set-output name=b::2\n", "::stop-commands::\n", "::set-output name=c::3\n"}),
              Lines{});
    EXPECT_EQ(factory->entries,
              (Lines{
                  "info   ⚙  ::stop-commands::tok\n command=stop-commands kvPairs=map[] arg=tok "
                  "raw=::stop-commands::tok\n",
                  "info   ⚙  ::set-output name=a::1\n command=ignored raw=::set-output name=a::1\n",
                  "info   ⚙  ##[warning]w\n command=ignored raw=##[warning]w\n",
                  "info   ⚙  ::tok::\n command=tok kvPairs=map[] arg= raw=::tok::\n",
                  "info   ⚙  ::set-output:: b=2 command=set-output kvPairs=map[name:b] arg=2 "
                  "raw=::set-output name=b::2\n name=b",
                  "info   ⚙  ::stop-commands::\n command=stop-commands kvPairs=map[] arg= raw=::stop-commands::\n",
                  "info   ⚙  ::set-output:: c=3 command=set-output kvPairs=map[name:c] arg=3 "
                  "raw=::set-output name=c::3\n name=c",
              }));
    EXPECT_EQ(rc.StepResults["s1"].Outputs, (StringMap{{"b", "2"}, {"c", "3"}}));

    // Each handler has its own token: a new step's handler is not suspended.
    feed({"::stop-commands::other\n"});
    // This is a new handler, so the earlier feed's "other" token does not suspend it.
    feed({"::set-output name=d::4\n"});
    EXPECT_EQ(rc.StepResults["s1"].Outputs.at("d"), "4");
}

TEST_F(CommandHandlerTest, AMaskedValueIsHiddenInEveryLaterMessage) {
    // The mask applies only after add-mask, so the first warning keeps its text. Entry 1 is the
    // add-mask entry itself.
    feed({"::warning::before s3cret\n", "::add-mask::s3cret\n", "::warning::after s3cret\n"});
    // Messages logged outside the handler through the same context are masked too.
    core::Logger(ctx).Info("a later step prints s3cret");
    ASSERT_EQ(factory->entries.size(), 4u);
    EXPECT_TRUE(factory->entries[0].starts_with("warning   🚧  ::warning::before s3cret\n")) << factory->entries[0];
    EXPECT_TRUE(factory->entries[2].starts_with("warning   🚧  ::warning::after ***\n")) << factory->entries[2];
    EXPECT_EQ(factory->entries[3], "info a later step prints ***");
}

// Command names are read without regard to case, as the service's runners
// read them: an upper-case add-mask hides its value too.
TEST_F(CommandHandlerTest, CommandNamesIgnoreCase) {
    // Upper- and mixed-case names are handled exactly as lower-case ones.
    EXPECT_EQ(feed({"::ADD-MASK::s3cret\n", "::Warning::after s3cret\n", "::SAVE-STATE name=k::v\n"}), Lines{});
    core::Logger(ctx).Info("a later step prints s3cret");
    ASSERT_EQ(factory->entries.size(), 4u);
    EXPECT_EQ(factory->entries[0], "info   ⚙  *** command=add-mask kvPairs=map[] arg=*** raw=::ADD-MASK::***\n");
    EXPECT_TRUE(factory->entries[1].starts_with("warning   🚧  ::Warning::after ***\n")) << factory->entries[1];
    EXPECT_EQ(rc.IntraActionState["s1"]["k"], "v");
    EXPECT_EQ(factory->entries[3], "info a later step prints ***");
}

TEST_F(CommandHandlerTest, AddPathPutsTheNewestFirstOnce) {
    rc.Environment.AddPath("/old");
    // Adding a path already listed moves it to the front: /x gives [/x,/old], /y gives
    // [/y,/x,/old], and /x again gives [/x,/y,/old].
    feed({"::add-path::/x\n", "::add-path::/y\n", "::add-path::/x\n"});
    EXPECT_EQ(rc.Environment.ExtraPath(), (Lines{"/x", "/y", "/old"}));
}

TEST_F(CommandHandlerTest, SetEnvAndAddPathNeedTheJobsOptIn) {
    // Without the opt-in, both commands log an error and change nothing.
    rc.Config->Env.clear();
    feed({"::set-env name=LD_PRELOAD::/tmp/evil.so\n", "::add-path::/tmp/evil\n"});
    EXPECT_EQ(factory->entries,
              (Lines{
                  "error   ❗  the set-env command is disabled: write to the GITHUB_ENV file instead, or set "
                  "ACTIONS_ALLOW_UNSECURE_COMMANDS to true in the job's environment to allow it command=set-env "
                  "kvPairs=map[name:LD_PRELOAD] arg=/tmp/evil.so raw=::set-env name=LD_PRELOAD::/tmp/evil.so\n",
                  "error   ❗  the add-path command is disabled: write to the GITHUB_PATH file instead, or set "
                  "ACTIONS_ALLOW_UNSECURE_COMMANDS to true in the job's environment to allow it command=add-path "
                  "kvPairs=map[] arg=/tmp/evil raw=::add-path::/tmp/evil\n",
              }));
    EXPECT_FALSE(rc.GetEnv().contains("LD_PRELOAD"));
    EXPECT_TRUE(rc.Environment.Global().empty());
    EXPECT_TRUE(rc.Environment.ExtraPath().empty());

    // The environment files stay open to every step.
    rc.setEnv(ctx, {{"name", "A"}}, "1");
    EXPECT_EQ(rc.GetEnv().at("A"), "1");
}

TEST_F(CommandHandlerTest, SetEnvIgnoresCaseWhereTheEnvironmentDoes) {
    {
        // The default host treats case as significant, so PATH becomes a second variable beside
        // Path.
        RunContext sensitive;
        sensitive.Environment.Replace(StringMap{{"Path", "/bin"}});
        sensitive.setEnv(ctx, {{"name", "PATH"}}, "/x");
        EXPECT_EQ(sensitive.GetEnv().at("Path"), "/bin");
        EXPECT_EQ(sensitive.GetEnv().at("PATH"), "/x");
    }

    // An earlier step set "path" for the rest of the job.
    rc.JobContainer = std::make_shared<CaseInsensitiveHost>();
    rc.Environment.SetVariable("path", "/y", false);
    rc.Environment.Replace(StringMap{{"Path", "/bin"}});
    rc.setEnv(ctx, {{"name", "PATH"}}, "/x");
    EXPECT_EQ(rc.GetEnv().at("Path"), "/x");
    EXPECT_FALSE(rc.GetEnv().contains("PATH"));
    EXPECT_EQ(rc.Environment.Global(), (StringMap{{"path", "/x"}}));
}

TEST_F(CommandHandlerTest, SetOutputNeedsTheStepsResult) {
    // s2 has no entry in StepResults, so set-output logs a message and creates none.
    rc.CurrentStep = "s2";
    feed({"::set-output name=o::v\n"});
    EXPECT_EQ(factory->entries, (Lines{"info   ❗  no outputs used step 's2' command=set-output kvPairs=map[name:o] "
                                       "arg=v raw=::set-output name=o::v\n"}));
    EXPECT_FALSE(rc.StepResults.contains("s2"));
}

// Keeps the annotations a job's steps make.
class AnnotationRecorder : public JobObserver {
public:
    void AnnotationAdded(const AnnotationEvent& annotation) override { annotations.push_back(annotation); }
    std::vector<AnnotationEvent> annotations;
};

class AnnotationCommandTest : public CommandHandlerTest {
protected:
    // Path, workdir and the config's workdir are all the temporary directory, so files inside it
    // are reported relative to it.
    AnnotationCommandTest() {
        auto host = std::make_shared<host::HostEnvironment>();
        host->Path = host->Workdir = rc.Config->Workdir = dir.Path().string();
        rc.JobContainer = host;
        rc.Observer = &recorder;
    }

    skerrow::testing::TempDir dir;
    AnnotationRecorder recorder;
};

TEST_F(AnnotationCommandTest, AnnotationCommandsTellTheObserverWithTheirProperties) {
    struct Case {
        std::string line;
        AnnotationLevel level;
        std::string message;
        StringMap properties;
    };
    const std::string workspace = dir.Path().string();
    // Only known properties are kept; "other" and an empty title are dropped. A file inside the
    // workspace is made relative after resolving "..", one outside stays absolute, "./z.c" becomes
    // "z.c", and the old ##[ form separates pairs with ';'.
    const std::vector<Case> cases = {
        {"::error::plain\n", AnnotationLevel::Error, "plain", {}},
        {"::warning file=a%2Cb.c,line=3,endLine=4,col=5,endColumn=9,title=T%3A x::two%0Alines\n",
         AnnotationLevel::Warning,
         "two\nlines",
         {{"file", "a,b.c"}, {"line", "3"}, {"endLine", "4"}, {"col", "5"}, {"endColumn", "9"}, {"title", "T: x"}}},
        {"::notice file=" + workspace + "/src/../lib/x.c,line=1,other=y,title=::50%25 done\n",
         AnnotationLevel::Notice,
         "50% done",
         {{"file", "lib/x.c"}, {"line", "1"}}},
        {"::error file=/elsewhere/y.c::outside\n", AnnotationLevel::Error, "outside", {{"file", "/elsewhere/y.c"}}},
        {"##[warning file=./z.c;line=2]old form\n",
         AnnotationLevel::Warning,
         "old form",
         {{"file", "z.c"}, {"line", "2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        recorder.annotations.clear();
        EXPECT_EQ(feed({c.line}), Lines{});
        ASSERT_EQ(recorder.annotations.size(), 1u);
        const auto& got = recorder.annotations.front();
        EXPECT_EQ(got.StepID, "s1");
        EXPECT_EQ(got.Level, c.level);
        EXPECT_EQ(got.Message, c.message);
        EXPECT_EQ(got.Properties, c.properties);
    }
    // Commands suspended by stop-commands annotate nothing.
    recorder.annotations.clear();
    // Commands suspended by stop-commands send no annotation.
    feed({"::stop-commands::t\n", "::error::no\n", "::t::\n"});
    EXPECT_TRUE(recorder.annotations.empty());
}

TEST_F(AnnotationCommandTest, AStageSendsAtMostTenOfEachLevelAndLogsTheRest) {
    Lines lines;
    // Thirteen warnings and one error: each level is counted on its own, so ten warnings and the
    // error are sent.
    for (int i = 0; i < 13; ++i) lines.push_back(fmt::format("::warning::w{}\n", i));
    lines.push_back("::error::e\n");
    feed(lines);
    ASSERT_EQ(recorder.annotations.size(), 11u);
    EXPECT_EQ(recorder.annotations[9].Message, "w9");
    EXPECT_EQ(recorder.annotations[10].Message, "e");
    factory->entries.clear();
    // Flushing logs how many warnings were held back (13 - 10 = 3) and resets the counts.
    rc.flushStageAnnotations(ctx);
    EXPECT_EQ(factory->entries, (Lines{"warning   🚧  3 more warning annotations of this step are in its log only (a "
                                       "step sends at most 10 of each kind)"}));
    // The next stage starts its count anew.
    feed({"::warning::again\n"});
    EXPECT_EQ(recorder.annotations.back().Message, "again");
}

TEST_F(AnnotationCommandTest, MatchersRegisteredByACommandAnnotateLaterLines) {
    // The gcc matcher maps its groups to file, line, column, severity and message.
    ASSERT_TRUE(common::WriteFileAtomic(dir.File("gcc.json"), R"json({"problemMatcher": [{"owner": "gcc", "pattern": [
        {"regexp": "^(.+):(\\d+):(\\d+): (error|warning): (.+)$",
         "file": 1, "line": 2, "column": 3, "severity": 4, "message": 5}]}]})json",
                                        0644));
    ASSERT_TRUE(common::WriteFileAtomic(
        dir.File("bad.json"),
        R"json({"problemMatcher": [{"owner": "bad", "pattern": [{"regexp": "(?=x)(y)", "message": 1}]}]})json", 0644));
    // Only the line between add-matcher and remove-matcher becomes an annotation; every compiler
    // line stays in the output. Matcher files are named relative to the workspace.
    const Lines output{"src/a.c:1:2: warning: before\n",        "::add-matcher::gcc.json\n",
                       "src/a.c:12:5: error: 'x' undeclared\n", "::add-matcher::bad.json\n",
                       "::add-matcher::missing.json\n",         "::remove-matcher owner=gcc::\n",
                       "src/a.c:13:1: error: after\n"};
    EXPECT_EQ(feed(output), (Lines{"src/a.c:1:2: warning: before\n", "src/a.c:12:5: error: 'x' undeclared\n",
                                   "src/a.c:13:1: error: after\n"}));
    // The severity "error" gives the Error level, and the column group is reported as "col".
    ASSERT_EQ(recorder.annotations.size(), 1u);
    EXPECT_EQ(recorder.annotations[0].Level, AnnotationLevel::Error);
    EXPECT_EQ(recorder.annotations[0].Message, "'x' undeclared");
    EXPECT_EQ(recorder.annotations[0].Properties, (StringMap{{"file", "src/a.c"}, {"line", "12"}, {"col", "5"}}));

    // A file that cannot be used fails its command only, with the reason.
    auto logged = [&](std::string_view start) {
        return std::ranges::any_of(factory->entries,
                                   [&](const std::string& entry) { return entry.starts_with(start); });
    };
    // Registering a matcher logs its owner, and a file that cannot be read or compiled logs its
    // reason as an error.
    EXPECT_TRUE(logged("info   ⚙  add-matcher gcc.json: [gcc]"));
    EXPECT_TRUE(
        logged("error   ❗  add-matcher bad.json: problem matcher 'bad': pattern '(?=x)(y)': the regular "
               "expression does not compile"));
    EXPECT_TRUE(logged("error   ❗  add-matcher missing.json: cannot read the file"));
    EXPECT_TRUE(logged("info   ⚙  remove-matcher gcc command=remove-matcher"));
}

}  // namespace
}  // namespace quern::runner
