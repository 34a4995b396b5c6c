// The planner over workflow texts and files.
#include "quern/planner/workflow_planner.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quern::planner {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The job IDs of each stage, workflow file before job ID ("file:id") when
// files is set.
std::vector<std::vector<std::string>> ids(const Plan& plan, bool files = false) {
    std::vector<std::vector<std::string>> stages;
    for (const auto& stage : plan.Stages) {
        auto& runs = stages.emplace_back();
        // Keeps each stage in the order the planner gives, so the tests compare exact order within
        // a stage.
        for (const auto& run : stage.Runs) runs.push_back(files ? run.Workflow->File + ":" + run.JobID : run.JobID);
    }
    return stages;
}

// Gives the jobs written "{}" or "{needs: ...}" after "jobs:" what a valid
// job has.
std::string valid(std::string text) {
    // The search starts at the first jobs:, so an earlier ": {}", such as workflow_call: {} in
    // EventsPickTheWorkflows, stays as written; without jobs: the start is npos and nothing is
    // replaced. Each following search resumes just past the inserted text.
    auto replace = [&text](const std::string& from, const std::string& to) {
        for (auto at = text.find(from, text.find("jobs:")); at != std::string::npos;
             at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    };
    // Example: "  a: {}" becomes "  a: {runs-on: x, steps: [{run: x}]}", and a "{needs: b}" body
    // keeps its needs after the added keys.
    replace(": {}", ": {runs-on: x, steps: [{run: x}]}");
    replace(": {needs:", ": {runs-on: x, steps: [{run: x}], needs:");
    return text;
}

// Builds a planner over one text named wf.yml after passing it through valid; on failure it
// records a test failure and returns nullptr.
std::unique_ptr<WorkflowPlanner> single(const std::string& text) {
    auto planner = NewSingleWorkflowPlanner("wf.yml", valid(text));
    EXPECT_TRUE(planner) << planner.error().Message();
    return planner ? std::move(*planner) : nullptr;
}

using Stages = std::vector<std::vector<std::string>>;

// Each case plans the push event and then the single job c. A job goes one stage past the deepest
// job it needs, and the IDs inside a stage are sorted whatever order they are written in: z, c, y,
// x give {y, z} then {c, x}.
TEST(WorkflowPlannerTest, StagesFollowNeeds) {
    const struct {
        std::string name;
        std::string jobs;
        Stages event;       // PlanEvent("push")
        Stages onlyC;       // PlanJob("c")
        std::string error;  // of both, when not empty
    } cases[] = {
        {"chain", "  c: {needs: [a, b]}\n  b: {needs: a}\n  a: {}\n", {{"a"}, {"b"}, {"c"}}, {{"a"}, {"b"}, {"c"}}, ""},
        {"fan out and in, job ID order inside a stage",
         "  z: {}\n  c: {needs: [z, y]}\n  y: {}\n  x: {needs: z}\n",
         {{"y", "z"}, {"c", "x"}},
         {{"y", "z"}, {"c"}},
         ""},
        {"cycle",
         "  a: {needs: b}\n  b: {needs: a}\n  c: {}\n",
         {},
         {{"c"}},
         "unable to build dependency graph for W (wf.yml)"},
        {"a need that is not in the workflow",
         "  a: {needs: ghost}\n  c: {needs: a}\n",
         {},
         {},
         "unable to build dependency graph for W (wf.yml)"},
    };
    // For the error cases only PlanEvent's error is checked; the onlyC stages are compared only
    // when no error is expected.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto planner = single("name: W\non: push\njobs:\n" + c.jobs);
        ASSERT_NE(planner, nullptr);
        auto event = planner->PlanEvent("push");
        // Compared in every case, so an event that fails to plan must return no stages rather than
        // a partial plan.
        EXPECT_EQ(ids(event.Plan), c.event);
        auto job = planner->PlanJob("c");
        if (c.error.empty()) {
            EXPECT_FALSE(event.Error);
            EXPECT_EQ(ids(job.Plan), c.onlyC);
        } else {
            ASSERT_TRUE(event.Error);
            EXPECT_THAT(event.Error->Message(), StartsWith(c.error));
        }
    }
    // The planner names the jobs it could not place.
    auto stuck = single("on: push\njobs:\n  a: {needs: ghost}\n")->PlanEvent("push");
    ASSERT_TRUE(stuck.Error);
    // The message lists the job that could not be placed, with its unmet needs in brackets.
    EXPECT_THAT(stuck.Error->Message(), HasSubstr("a needs [ghost]"));
}

// Events come back in written order and match by exact case, so Push plans nothing. PlanAll plans
// every job whatever the event, and an unknown job ID gives an empty plan.
TEST(WorkflowPlannerTest, EventsPickTheWorkflows) {
    auto planner = single("on: {push: {branches: [main]}, workflow_call: {}}\njobs:\n  a: {}\n");
    EXPECT_THAT(planner->GetEvents(), ElementsAre("push", "workflow_call"));
    EXPECT_EQ(ids(planner->PlanEvent("workflow_call").Plan), (Stages{{"a"}}));
    EXPECT_TRUE(planner->PlanEvent("pull_request").Plan.Empty());
    EXPECT_TRUE(planner->PlanEvent("Push").Plan.Empty());
    EXPECT_EQ(ids(planner->PlanAll().Plan), (Stages{{"a"}}));
    EXPECT_TRUE(planner->PlanJob("nope").Plan.Empty());
}

// A job ID must start with a letter or an underscore and then use only letters, digits, - and _. A
// leading digit or dash, a dot, and the non-ASCII letters here are all rejected when the planner
// is built, with the exact message checked below.
TEST(WorkflowPlannerTest, JobIDsAndWorkflowNames) {
    const struct {
        std::string id;
        bool valid;
    } cases[] = {{"build", true}, {"_build-2", true}, {"B_9", true}, {"1build", false},
                 {"-x", false},   {"a.b", false},     {"ünï", false}};
    for (const auto& c : cases) {
        auto planner = NewSingleWorkflowPlanner("ci.yml",
                                                "on: push\njobs:\n  '" + c.id + "': {runs-on: x, steps: [{run: x}]}\n");
        EXPECT_EQ(bool(planner), c.valid) << c.id;
        if (!planner) {
            EXPECT_EQ(planner.error().Message(),
                      "workflow is not valid. 'ci.yml': Job name '" + c.id +
                          "' is invalid. Names must start with a letter or '_' and contain only alphanumeric "
                          "characters, '-', or '_'");
        }
    }
    auto named = single("name: Build it\non: push\njobs: {a: {}}\n");
    EXPECT_EQ(named->Workflows().front()->Name, "Build it");
    auto unnamed = single("on: push\njobs: {a: {}}\n");
    // Without name:, the workflow's Name falls back to the file name, the same value as File.
    EXPECT_EQ(unnamed->Workflows().front()->Name, "wf.yml");
    EXPECT_EQ(unnamed->Workflows().front()->File, "wf.yml");
}

// Each test gets a fresh temporary directory; write makes the parent directories and passes text
// through valid, which leaves text without jobs: unchanged.
class WorkflowPlannerFilesTest : public ::testing::Test {
protected:
    void write(const std::string& name, const std::string& text) {
        std::filesystem::create_directories((dir_.Path() / name).parent_path());
        dir_.Write(name, valid(text));
    }
    skerrow::testing::TempDir dir_;
};

// Only *.yml and *.yaml files are read, a tree in lexical order, and jobs of
// the same depth share a stage.
TEST_F(WorkflowPlannerFilesTest, ADirectoryOfWorkflows) {
    write("b.yml", "on: push\njobs:\n  b1: {}\n  b2: {needs: b1}\n  b3: {needs: b2}\n");
    write("a.yaml", "on: [push, pull_request]\njobs:\n  a1: {}\n  a2: {needs: a1}\n");
    write("README.md", "not a workflow");
    // Upper-case .YML is not picked up: its broken YAML would otherwise make the planner fail, as
    // FilesThatCannotBePlanned shows for x.yml.
    write("deploy.YML", "not: [a workflow");
    write("sub/c.yml", "on: pull_request\njobs:\n  c1: {}\n");

    auto recursive = NewWorkflowPlanner(dir_.Path().string(), false, false);
    ASSERT_TRUE(recursive) << recursive.error().Message();
    // Jobs of all the triggered workflows share stages by depth: a1 and b1 need nothing, a2 and b2
    // need one job each, and b3 comes third.
    EXPECT_EQ(ids((*recursive)->PlanEvent("push").Plan, true),
              (Stages{{"a.yaml:a1", "b.yml:b1"}, {"a.yaml:a2", "b.yml:b2"}, {"b.yml:b3"}}));
    EXPECT_EQ(ids((*recursive)->PlanEvent("pull_request").Plan, true),
              (Stages{{"a.yaml:a1", "c.yml:c1"}, {"a.yaml:a2"}}));
    // a.yaml is read first and lists push before pull_request, which is the order the events come
    // back in.
    EXPECT_THAT((*recursive)->GetEvents(), ElementsAre("push", "pull_request"));

    // With the second argument true, sub/c.yml is not read, so pull_request plans only a.yaml.
    auto flat = NewWorkflowPlanner(dir_.Path().string(), true, false);
    ASSERT_TRUE(flat);
    EXPECT_EQ(ids((*flat)->PlanEvent("pull_request").Plan, true), (Stages{{"a.yaml:a1"}, {"a.yaml:a2"}}));

    // Given a file path instead of a directory, the planner plans just that file.
    auto file = NewWorkflowPlanner(dir_.File("sub/c.yml"), false, false);
    ASSERT_TRUE(file);
    EXPECT_EQ(ids((*file)->PlanAll().Plan, true), (Stages{{"c.yml:c1"}}));
}

// Empty and comment-only files fail as empty, while YAML syntax and schema errors fail as invalid
// workflows; both messages name the file. Each case overwrites the same x.yml.
TEST_F(WorkflowPlannerFilesTest, FilesThatCannotBePlanned) {
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "unable to read workflow 'x.yml': file is empty: "},
        {"# only a comment\n", "unable to read workflow 'x.yml': file is empty: "},
        {"on: push\njobs: [", "workflow is not valid. 'x.yml': "},
        {"on: push\njobs:\n  a: {runs-on: x, steps: 3}\n", "workflow is not valid. 'x.yml': "},
    };
    for (const auto& c : cases) {
        write("x.yml", c.text);
        auto planner = NewWorkflowPlanner(dir_.Path().string(), true, false);
        ASSERT_FALSE(planner) << c.text;
        EXPECT_THAT(planner.error().Message(), StartsWith(c.error)) << c.text;
    }
    // A path that does not exist also fails.
    EXPECT_FALSE(NewWorkflowPlanner(dir_.File("missing"), false, false));
    // Strict planning wants the triggers.
    write("x.yml", "jobs:\n  a: {runs-on: x, steps: [{run: x}]}\n");
    // The same file is read twice, and only the third argument differs between the two calls.
    EXPECT_TRUE(NewWorkflowPlanner(dir_.File("x.yml"), false, false));
    EXPECT_FALSE(NewWorkflowPlanner(dir_.File("x.yml"), false, true));
}

}  // namespace
}  // namespace quern::planner
