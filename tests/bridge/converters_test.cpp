// The converters from job request values to the engine's records.
#include "bridge/converters.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace skerrow::bridge {
namespace {

using protocol::RawValue;

// Unmarshals json into a default T and records a parse failure as a test failure, still returning
// the value so the test can go on.
template <class T>
T decode(std::string_view json) {
    T out;
    auto status = common::json::Unmarshal(json, out);
    EXPECT_TRUE(status) << json << ": " << status.error().Message();
    return out;
}

protocol::TemplateToken token(std::string_view json) { return decode<protocol::TemplateToken>(json); }

// A mapping token from "key": value-token pairs written as JSON.
std::string mapping(std::string entries) { return R"({"type": 2, "map": [)" + entries + "]}"; }

// Wraps the step in a one-element list, because ConvertSteps works on whole job step lists.
common::Result<std::vector<quern::model::Step>> convertOne(std::string_view stepJSON) {
    std::vector<protocol::ActionStep> steps{decode<protocol::ActionStep>(stepJSON)};
    return ConvertSteps(steps);
}

TEST(ConvertStepsTest, KindsGiveRunOrUses) {
    struct Case {
        std::string name;
        std::string step;
        std::string run, shell, workingDirectory, uses;
    };
    const Case cases[] = {
        {"script",
         R"({"reference": {"type": "Script"}, "contextName": "s", "inputs": )" +
             mapping(R"({"key": "script", "value": "echo hi"}, {"key": "shell", "value": "sh"},
                                  {"key": "workingDirectory", "value": "src"})") +
             "}",
         "echo hi", "sh", "src", ""},
        {"script without shell",
         R"({"reference": {"type": "script"}, "contextName": "s", "inputs": )" +
             mapping(R"({"key": "script", "value": "true"})") + "}",
         "true", "", "", ""},
        {"repository with path", R"({"reference": {"type": "repository", "name": "owner/repo", "path": "sub/dir",
                                     "ref": "v1", "repositoryType": "GitHub"}, "contextName": "s"})",
         "", "", "", "owner/repo/sub/dir@v1"},
        {"repository",
         R"({"reference": {"type": "repository", "name": "owner/repo", "ref": "v1"}, "contextName": "s"})", "", "", "",
         "owner/repo@v1"},
        {"own repository", R"({"reference": {"type": "repository", "repositoryType": "SELF", "path": "./local"},
                               "contextName": "s"})",
         "", "", "", "./local"},
        {"container", R"({"reference": {"type": "containerRegistry", "image": "alpine:3"}, "contextName": "s"})", "",
         "", "", "docker://alpine:3"},
    };
    for (const auto& c : cases) {
        auto steps = convertOne(c.step);
        ASSERT_TRUE(steps) << c.name << ": " << steps.error().Message();
        ASSERT_EQ(steps->size(), 1u) << c.name;
        const auto& step = steps->front();
        EXPECT_EQ(step.Run, c.run) << c.name;
        EXPECT_EQ(step.Shell, c.shell) << c.name;
        EXPECT_EQ(step.WorkingDirectory, c.workingDirectory) << c.name;
        EXPECT_EQ(step.Uses, c.uses) << c.name;
        // Every case checks that contextName becomes the step ID.
        EXPECT_EQ(step.ID, "s") << c.name;
    }
}

TEST(ConvertStepsTest, FieldsOfAStep) {
    auto steps = convertOne(R"({"reference": {"type": "repository", "name": "o/r", "ref": "v2"}, "contextName": "x",
        "displayNameToken": "Build", "condition": "success() && true", "continueOnError": true,
        "timeoutInMinutes": 2.5, "environment": )" +
                            mapping(R"({"key": "A", "value": "1"})") + R"(, "inputs": )" +
                            mapping(R"({"key": "node-version", "value": "20"})") + "}");
    ASSERT_TRUE(steps) << steps.error().Message();
    const auto& step = steps->front();
    EXPECT_EQ(step.Name, "Build");
    EXPECT_EQ(step.If.Value, "success() && true");
    // continueOnError and the timeout come back as text, and a fractional timeout keeps its
    // decimal.
    EXPECT_EQ(step.RawContinueOnError, "true");
    EXPECT_EQ(step.TimeoutMinutes, "2.5");
    EXPECT_EQ(step.Environment(), (std::map<std::string, std::string>{{"A", "1"}}));
    EXPECT_EQ(step.With, (std::map<std::string, std::string>{{"node-version", "20"}}));

    // Expressions stay unevaluated; defaults when absent.
    steps = convertOne(R"({"reference": {"type": "script"}, "contextName": "y", "inputs": )" +
                       mapping(R"({"key": "script", "value": "true"})") +
                       R"(, "continueOnError": {"type": 3, "expr": "matrix.experimental"},
                          "timeoutInMinutes": {"type": 3, "expr": "inputs.minutes"}})");
    ASSERT_TRUE(steps) << steps.error().Message();
    // Expression tokens are kept as ${{ }} text for the engine to evaluate later.
    EXPECT_EQ(steps->front().RawContinueOnError, "${{matrix.experimental}}");
    EXPECT_EQ(steps->front().TimeoutMinutes, "${{inputs.minutes}}");
    steps = convertOne(R"({"reference": {"type": "script"}, "contextName": "y", "timeoutInMinutes": 10, "inputs": )" +
                       mapping(R"({"key": "script", "value": "true"})") + "}");
    ASSERT_TRUE(steps);
    // A missing continueOnError defaults to "false", and a whole-number timeout prints without a
    // decimal.
    EXPECT_EQ(steps->front().RawContinueOnError, "false");
    EXPECT_EQ(steps->front().TimeoutMinutes, "10");
}

TEST(ConvertStepsTest, BadValuesFailWithTheirMessage) {
    const std::string script = R"("reference": {"type": "script"}, "contextName": "s")";
    const std::string repository = R"("reference": {"type": "repository", "name": "o/r", "ref": "v1"})";
    struct Case {
        std::string step;
        std::string error;
    };
    // Each message names the field that failed. A script step with no inputs fails as missing
    // script. For repository steps, input keys and values must be strings, so a numeric
    // fetch-depth of 0 is refused.
    const Case cases[] = {
        {script + R"(, "inputs": "text")", "step.Inputs: not a map"},
        {script + R"(, "inputs": )" + mapping(R"({"key": "script", "value": "x"})") +
             R"(, "environment": {"type": 1, "seq": ["a"]})",
         "step.env: not a map"},
        {script + R"(, "continueOnError": 1)", "ContinueOnError: Failed to translate"},
        {script + R"(, "continueOnError": {"type": 7})", "ContinueOnError: Failed to translate"},
        {script + R"(, "timeoutInMinutes": true)", "TimeoutInMinutes: Failed to translate"},
        {script + R"(, "displayNameToken": 3)", "DisplayNameToken: quern doesn't support no strings"},
        {script + R"(, "inputs": )" +
             mapping(R"({"key": "script", "value": "x"}, {"key": "workingDirectory", "value": 1})"),
         "workingDirectory: quern doesn't support non strings"},
        {script + R"(, "inputs": )" + mapping(R"({"key": "script", "value": "x"}, {"key": "shell", "value": false})"),
         "shell is not a string"},
        {script, "missing script"},
        {repository + R"(, "inputs": )" + mapping(R"({"key": 1, "value": "x"})"), "with input key is not a string"},
        {repository + R"(, "inputs": )" + mapping(R"({"key": "fetch-depth", "value": 0})"),
         "with input value is not a string"},
    };
    for (const auto& c : cases) {
        auto steps = convertOne("{" + c.step + "}");
        ASSERT_FALSE(steps) << c.step;
        EXPECT_EQ(steps.error().Message(), c.error) << c.step;
    }
}

TEST(ConvertStepsTest, UnknownKindsAreLeftOutAndMissingNamesFilledIn) {
    std::vector<protocol::ActionStep> steps{
        decode<protocol::ActionStep>(R"({"reference": {"type": "agentPlugin"}, "contextName": "p"})"),
        decode<protocol::ActionStep>(R"({"reference": {"type": "script"}, "inputs": )" +
                                     mapping(R"({"key": "script", "value": "true"})") + "}"),
    };
    // ConvertSteps takes the list by reference, which is what lets the generated name reach
    // steps[1] below.
    auto converted = ConvertSteps(steps);
    ASSERT_TRUE(converted) << converted.error().Message();
    // The agentPlugin step is dropped rather than failing the whole list.
    ASSERT_EQ(converted->size(), 1u);
    // The generated ID is three underscores followed by 36 more characters.
    EXPECT_EQ(converted->front().ID.size(), 39u);
    EXPECT_EQ(converted->front().ID.substr(0, 3), "___");
    // The generated ID is written back to the input step's contextName, so the job's steps and the
    // converted ones agree.
    EXPECT_EQ(steps[1].ContextName, converted->front().ID);
}

TEST(ConvertEnvironmentTest, LaterTokensWinAndValuesMustBeTexts) {
    auto env = ConvertEnvironment({token(mapping(R"({"key": "A", "value": "1"}, {"key": "B", "value": "2"})")),
                                   token(mapping(R"({"key": "A", "value": "3"})"))});
    ASSERT_TRUE(env) << env.error().Message();
    EXPECT_EQ(*env, (std::map<std::string, std::string>{{"A", "3"}, {"B", "2"}}));

    struct Case {
        std::string token;
        std::string error;
    };
    // A non-mapping token fails, and so do mapping keys or values that are not strings.
    const Case cases[] = {
        {R"("text")", "env: not a map"},
        {mapping(R"({"key": true, "value": "1"})"), "env key: quern doesn't support non strings"},
        {mapping(R"({"key": "A", "value": 1})"), "env value: quern doesn't support non strings"},
    };
    for (const auto& c : cases) {
        auto result = ConvertEnvironment({token(c.token)});
        ASSERT_FALSE(result) << c.token;
        EXPECT_EQ(result.error().Message(), c.error);
    }
}

TEST(ConvertDefaultsTest, TokensLayerAndBadOnesAreSkipped) {
    // Wraps the given entries in a token of the form {run: {…}}, the shape of a defaults section.
    auto run = [](std::string entries) {
        return token(mapping(R"({"key": "run", "value": )" + mapping(std::move(entries)) + "}"));
    };
    // Layers apply in order. The second token's numeric shell is skipped without an error, the
    // third sets sh, and working-directory from the first remains src.
    auto defaults =
        ConvertDefaults({run(R"({"key": "shell", "value": "bash"}, {"key": "working-directory", "value": "src"})"),
                         run(R"({"key": "shell", "value": 3})"), run(R"({"key": "shell", "value": "sh"})")});
    ASSERT_TRUE(defaults) << defaults.error().Message();
    EXPECT_EQ(defaults->Shell, "sh");
    EXPECT_EQ(defaults->WorkingDirectory, "src");

    // A key that is no text cannot be serialised: an error, not a crash.
    auto bad = ConvertDefaults({token(mapping(R"({"key": 1, "value": "x"})"))});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(), "failed to eval defaults");
}

TEST(ConvertMatrixInstanceTest, MatrixValuesBecomeNodes) {
    auto data = decode<std::map<std::string, protocol::PipelineContextData>>(
        R"({"matrix": {"t": 2, "d": [{"k": "os", "v": "freebsd"}, {"k": "node", "v": {"t": 4, "n": 20}},
                                      {"k": "flag", "v": {"t": 3, "b": true}}]}})");
    // String, number and boolean matrix values all come back as text: 20 as "20", true as "true".
    auto matrix = ConvertMatrixInstance(data);
    ASSERT_TRUE(matrix) << matrix.error().Message();
    ASSERT_EQ(matrix->size(), 3u);
    EXPECT_EQ(matrix->at("os").Value, "freebsd");
    EXPECT_EQ(matrix->at("node").Value, "20");
    EXPECT_EQ(matrix->at("flag").Value, "true");

    // With no matrix key the result is an empty map, not an error.
    EXPECT_TRUE(ConvertMatrixInstance({})->empty());
    auto notMap =
        ConvertMatrixInstance(decode<std::map<std::string, protocol::PipelineContextData>>(R"({"matrix": "x"})"));
    ASSERT_FALSE(notMap);
    EXPECT_EQ(notMap.error().Message(), "matrix: not a map");
}

TEST(ConvertServiceContainerTest, ServicesReadAsContainerSpecs) {
    // Each service mapping reads as a ContainerSpec, filling Image, env and ports here.
    auto services = ConvertServiceContainer(
        token(mapping(R"({"key": "db", "value": )" +
                      mapping(R"({"key": "Image", "value": "postgres:16"}, {"key": "env", "value": )" +
                              mapping(R"({"key": "PGPASSWORD", "value": "x"})") +
                              R"(}, {"key": "ports", "value": {"type": 1, "seq": ["5432"]}})") +
                      "}")));
    ASSERT_TRUE(services) << services.error().Message();
    const auto& db = services->at("db");
    EXPECT_EQ(db.Image, "postgres:16");
    EXPECT_EQ(db.Env.at("PGPASSWORD"), "x");
    EXPECT_EQ(db.Ports, std::vector<std::string>{"5432"});
    // No token means no services: an empty map, not an error.
    EXPECT_TRUE(ConvertServiceContainer(std::nullopt)->empty());

    struct Case {
        std::string token;
        std::string error;
    };
    // A non-string key inside a spec fails at serialization, while a string where ports expects a
    // list fails at deserialization; the two messages show the spec is converted in two stages.
    const Case cases[] = {
        {R"("text")", "job service container is not nil, but also not a map"},
        {mapping(R"({"key": 1, "value": "x"})"), "containername is not a string"},
        {mapping(R"({"key": "db", "value": )" + mapping(R"({"key": 2, "value": "x"})") + "}"),
         "failed to serialize ContainerSpec"},
        {mapping(R"({"key": "db", "value": )" + mapping(R"({"key": "ports", "value": "80"})") + "}"),
         "failed to deserialize ContainerSpec"},
    };
    for (const auto& c : cases) {
        auto result = ConvertServiceContainer(token(c.token));
        ASSERT_FALSE(result) << c.token;
        EXPECT_EQ(result.error().Message(), c.error) << c.token;
    }
}

TEST(ToStringMapTest, NestedMapValuesOnly) {
    RawValue inner(RawValue::Pairs{{RawValue("k"), RawValue("v")}});
    RawValue value(RawValue::Pairs{{RawValue("a"), inner}, {RawValue("b"), RawValue(RawValue::List{inner})}});
    // Pairs whose keys are strings become StringMap, and this applies again to map values nested
    // inside.
    auto converted = toStringMap(value);
    const auto* map = converted.Get<RawValue::StringMap>();
    ASSERT_NE(map, nullptr);
    EXPECT_NE(map->at("a").Get<RawValue::StringMap>(), nullptr);
    // Maps inside lists stay keyed by values.
    EXPECT_NE(map->at("b").Get<RawValue::List>()->front().Get<RawValue::Pairs>(), nullptr);
}

}  // namespace
}  // namespace skerrow::bridge
