/*
 * Tests WithJobLogger, which gives a job context a logger. It takes that logger from a
 * JobLoggerFactory stored in the context or, without one, makes a console logger on standard
 * output. RecordingFactory keeps each line its logger writes, rendered as the message plus
 * key=value fields. CapturedStdout swaps std::cout's buffer so that console output can be read
 * back. The tests check the fields of the job, step and composite-step loggers, their masking of
 * secrets and added masks, and how console loggers take colours in turn.
 */
#include "quern/runner/log/job_logger.h"

#include <algorithm>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/yaml_node.h"
#include "quern/core/call_context.h"

namespace quern::runner {
namespace {

using common::Context;

// Keeps every line its logger writes.
class RecordingFactory : public JobLoggerFactory {
public:
    std::shared_ptr<common::log::Logger> WithJobLogger() override { return logger; }

    std::vector<std::string> lines;
    // Logs at Debug through the Fields formatter and appends each formatted entry to lines. The
    // lambda captures this, so it writes into the factory that owns the logger.
    std::shared_ptr<common::log::Logger> logger =
        common::log::Logger::New([this](std::string_view bytes) { lines.emplace_back(bytes); },
                                 common::log::Level::Debug, std::make_shared<Fields>());

private:
    class Fields : public common::log::Formatter {
    public:
        std::string Format(const common::log::Entry& entry) override {
            std::string line = entry.message;
            for (const auto& field : entry.fields) line += " " + field.key + "=" + field.value.String();
            return line;
        }
    };
};

// Standard output, captured while the test runs.
class CapturedStdout {
public:
    // Points std::cout at the string stream and keeps the old buffer; the destructor restores it,
    // so the object's lifetime bounds the capture.
    CapturedStdout() : previous_(std::cout.rdbuf(captured_.rdbuf())) {}
    ~CapturedStdout() { std::cout.rdbuf(previous_); }
    std::string Text() const { return captured_.str(); }

private:
    std::ostringstream captured_;
    // Members initialise in declaration order, so captured_ exists before previous_'s initialiser
    // hands its buffer to std::cout.
    std::streambuf* previous_;
};

TEST(JobLoggerTest, FactoryLoggerCarriesJobAndStepFieldsAndMasks) {
    auto factory = std::make_shared<RecordingFactory>();
    Config config;
    config.Secrets = {{"TOKEN", "t0ken"}};
    auto masks = std::make_shared<MaskList>();
    model::MatrixCombination matrix;
    matrix["os"].Kind = common::yaml::NodeKind::Scalar;
    matrix["os"].Value = "linux";

    // The context is layered as factory, then dryrun, then job logger. As a result every line
    // carries dryrun=true along with job, jobID and matrix.
    auto job = WithJobLogger(core::WithDryrun(WithJobLoggerFactory(Context::Background(), factory), true), "b1",
                             "build", config, masks, matrix);
    EXPECT_EQ(Masks(job), masks);
    core::Logger(job).Info("token t0ken");
    auto step1 = withStepLogger(job, "s1", "Run tests", "Main");
    // The mask is appended after step1's logger was made, yet it is hidden in both step1's and
    // step2's lines. The loggers therefore read the shared list when they format.
    masks->Append("added");  // the add-mask command of step 1
    core::Logger(step1).Info("added in step 1");
    auto composite = WithCompositeLogger(step1, masks);
    // Nested composite steps extend the step ID list, so [s1] becomes [s1 inner deeper], while the
    // step name and stage stay those of step1.
    auto inner = WithCompositeStepLogger(WithCompositeStepLogger(composite, "inner"), "deeper");
    core::Logger(inner).Info("inner step");
    auto step2 = withStepLogger(job, "s2", "Deploy", "Post");
    core::Logger(step2).Info("still added");

    // The fields every job line carries, in this order; the matrix renders as map[os:linux].
    const std::string jobFields = " job=build jobID=b1 dryrun=true matrix=map[os:linux]";
    EXPECT_EQ(factory->lines, (std::vector<std::string>{
                                  "token ***" + jobFields,
                                  "*** in step 1" + jobFields + " step=Run tests stepID=[s1] stage=Main",
                                  "inner step" + jobFields + " step=Run tests stepID=[s1 inner deeper] stage=Main",
                                  "still ***" + jobFields + " step=Deploy stepID=[s2] stage=Post",
                              }));
}

TEST(JobLoggerTest, ConsoleLoggersTakeTheNextColourUnlessAFactoryServes) {
    ::setenv("CLICOLOR_FORCE", "1", 1);
    Config config;
    auto colourOf = [&](const Context& ctx) {
        CapturedStdout out;
        auto job = WithJobLogger(ctx, "id", "name", config, std::make_shared<MaskList>(), {});
        core::Logger(job).Info("x");
        auto text = out.Text();
        // Keeps the text up to the first 'm', that is, the colour escape that opens the line.
        return text.substr(0, text.find('m') + 1);
    };
    const std::vector<std::string> table = {"\033[34m", "\033[33m", "\033[32m", "\033[35m",
                                            "\033[31m", "\033[37m", "\033[36m"};
    // Loggers made by earlier tests may already have taken colours, so only this colour's place in
    // the table is fixed.
    auto first = colourOf(Context::Background());
    auto at = std::find(table.begin(), table.end(), first);
    ASSERT_NE(at, table.end()) << first;
    // The factory-served logger made next must not advance the colour: the following console
    // logger takes the next entry, wrapping after the last.
    auto factory = std::make_shared<RecordingFactory>();
    (void)WithJobLogger(WithJobLoggerFactory(Context::Background(), factory), "id", "name", config,
                        std::make_shared<MaskList>(), {});
    auto second = colourOf(Context::Background());
    EXPECT_EQ(second, table[(static_cast<std::size_t>(at - table.begin()) + 1) % table.size()]);
    ::unsetenv("CLICOLOR_FORCE");

    // With JSONLogger set, the console line is JSON. The message is masked with the configured
    // secret and followed by a time field, and the job fields follow as job, jobID and dryrun.
    config.JSONLogger = true;
    config.Secrets = {{"S", "hidden"}};
    CapturedStdout out;
    auto job = WithJobLogger(Context::Background(), "id", "name", config, std::make_shared<MaskList>(), {});
    core::Logger(job).Info("not hidden");
    EXPECT_NE(out.Text().find(R"("msg":"not ***","time":)"), std::string::npos) << out.Text();
    EXPECT_NE(out.Text().find(R"("job":"name","jobID":"id","dryrun":false)"), std::string::npos) << out.Text();
}

}  // namespace
}  // namespace quern::runner
