/*
 * Decodes stored job messages and checks fields across plan, timeline, variables, context data,
 * steps and template tokens. It then checks that encoding and decoding again loses nothing and
 * gives identical text, that absent optional keys are left out, that wrong types name the path of
 * the field, and that very deep nesting ends in an error.
 */
#include <gtest/gtest.h>

#include "common/json.h"
#include "protocol/job_message_fixture.h"
#include "protocol/job_request_message.h"

namespace skerrow::protocol {
namespace {

TEST(AgentJobRequestMessage, DecodesAClassicJobRequest) {
    auto message = DecodeJobMessageFixture("run_steps.json");
    EXPECT_EQ(message.MessageType, "PipelineAgentJobRequest");
    ASSERT_TRUE(message.Plan);
    EXPECT_EQ(message.Plan->PlanID, "c0ffee00-1111-4222-8333-944455566677");
    EXPECT_EQ(message.Plan->PlanType, "actions");
    EXPECT_EQ(message.Plan->Version, 12);
    EXPECT_EQ(message.Timeline.ID, "c0ffee00-1111-4222-8333-944455566677");
    EXPECT_EQ(message.Timeline.ChangeID, 1);
    EXPECT_EQ(message.RequestID, 9876543210);
    EXPECT_EQ(message.Workspace.Clean, "outputs");
    ASSERT_EQ(message.MaskHints.size(), 2u);
    EXPECT_EQ(message.MaskHints[1].Value, "s3cr3t-deploy-key");
    EXPECT_TRUE(message.Variables.at("DEPLOY_KEY").IsSecret);
    EXPECT_FALSE(message.Variables.at("system.github.job").IsSecret);
    EXPECT_EQ(message.Variables.at("system.github.results_endpoint").Value, "https://results.example.test/");
    EXPECT_EQ(message.BillingOwnerID, "U_kgDOBillOwner");
    ASSERT_TRUE(message.ActionsEnvironment);
    EXPECT_EQ(message.ActionsEnvironment->Name, "production");
    EXPECT_EQ(message.FileTable, std::vector<std::string>{".github/workflows/ci.yml"});

    // Context data converts to raw values; numbers come back as doubles, such as 0.0 and 1.0, even
    // when integral.
    auto github = message.ContextData.at("github").ToRawObject();
    const auto* githubMap = github.Get<RawValue::StringMap>();
    ASSERT_NE(githubMap, nullptr);
    EXPECT_EQ(githubMap->at("repository"), RawValue("octo-org/hello-world"));
    // A context entry that is present but null converts to a null raw value, not to a missing key.
    EXPECT_TRUE(message.ContextData.at("matrix").ToRawObject().IsNull());
    EXPECT_EQ(message.ContextData.at("strategy").ToRawObject(),
              RawValue(RawValue::StringMap{
                  {"fail-fast", true}, {"job-index", 0.0}, {"job-total", 1.0}, {"max-parallel", 1.0}}));

    ASSERT_EQ(message.Steps.size(), 3u);
    const auto& first = message.Steps[0];
    EXPECT_EQ(first.Reference.Type, "script");
    EXPECT_EQ(first.ContextName, "__run");
    EXPECT_EQ(first.Condition, "success()");
    ASSERT_TRUE(first.DisplayNameToken);
    EXPECT_EQ(first.DisplayNameToken->ToRawObject(), RawValue("Print greeting"));
    ASSERT_TRUE(first.Inputs);
    // Inputs is a template token; converting it gives a map whose expression strings stay as
    // unevaluated text.
    auto inputs = first.Inputs->ToJSONRawObject();
    ASSERT_TRUE(inputs) << inputs.error().Message();
    EXPECT_EQ(inputs->Get<RawValue::StringMap>()->at("script"),
              RawValue("${{format('echo \"{0}\" > greeting.txt\ncat greeting.txt\n', env.GREETING)}}"));
    // The token keeps the source position it was decoded with.
    EXPECT_EQ(first.Inputs->Line, 15);
    EXPECT_EQ(first.Inputs->FileID, 1);
    EXPECT_EQ(first.ContinueOnError->ToRawObject(), RawValue(false));
    EXPECT_EQ(first.TimeoutInMinutes->ToRawObject(), RawValue(10.0));
    // A timeout may be fractional, and ContinueOnError may be an expression string instead of a
    // boolean.
    EXPECT_EQ(message.Steps[1].TimeoutInMinutes->ToRawObject(), RawValue(2.5));
    EXPECT_EQ(message.Steps[1].ContinueOnError->ToRawObject(), RawValue("${{github.event_name == 'pull_request'}}"));
    EXPECT_FALSE(message.Steps[2].DisplayNameToken);

    ASSERT_EQ(message.EnvironmentVariables.size(), 1u);
    auto env = message.EnvironmentVariables[0].ToJSONRawObject();
    ASSERT_TRUE(env);
    // Expression-like text inside a string literal of an expression is kept exactly as written.
    EXPECT_EQ(env->Get<RawValue::StringMap>()->at("LITERAL_BRACES"),
              RawValue("${{ 'cost: ${{ not an expression }}' }}"));
    ASSERT_EQ(message.Defaults.size(), 1u);
    ASSERT_TRUE(message.JobOutputs);
    EXPECT_FALSE(message.JobContainer);
}

TEST(AgentJobRequestMessage, DecodesAMatrixJobWithActions) {
    auto message = DecodeJobMessageFixture("matrix_uses.json");
    // The location keeps its raw JSON text, quotes included, so it can be written back unchanged.
    EXPECT_EQ(message.Timeline.Location.text, R"("https://pipelines.example.test/abc/_apis/timeline")");
    EXPECT_EQ(message.ContextData.at("matrix").ToRawObject(),
              RawValue(RawValue::StringMap{{"os", "freebsd"}, {"node", 20.0}, {"experimental", true}}));
    const auto& checkout = message.Steps.at(0);
    EXPECT_EQ(checkout.Reference.Type, "repository");
    EXPECT_EQ(checkout.Reference.Name, "actions/checkout");
    EXPECT_EQ(checkout.Reference.Ref, "v4");
    EXPECT_EQ(checkout.Reference.RepositoryType, "GitHub");
    EXPECT_EQ(checkout.DisplayNameToken->Lit, "Check out the code");
    ASSERT_TRUE(message.JobContainer);
    auto container = message.JobContainer->ToYamlNode();
    ASSERT_TRUE(container) << container.error().Message();
    ASSERT_NE(container->Find("image"), nullptr);
    EXPECT_EQ(container->Find("image")->Value, "${{format('node:{0}', matrix.node)}}");
    ASSERT_TRUE(message.JobServiceContainers);
    // Clean is absent here and decodes as empty, unlike the "outputs" value of the classic
    // fixture.
    EXPECT_FALSE(message.Workspace.Clean);
    EXPECT_FALSE(message.ActionsEnvironment);
}

// Decoding, encoding with indent 4 and decoding again must give an equal message, and encoding
// that again must give the same text, so the output is stable.
TEST(AgentJobRequestMessage, FixturesRoundTrip) {
    for (const char* name : {"run_steps.json", "matrix_uses.json", "minimal.json"}) {
        auto message = DecodeJobMessageFixture(name);
        auto text = common::json::Marshal(message, 4);
        AgentJobRequestMessage again;
        auto status = common::json::Unmarshal(text, again);
        ASSERT_TRUE(status) << name << ": " << status.error().Message();
        EXPECT_EQ(again, message) << name;
        EXPECT_EQ(common::json::Marshal(again, 4), text) << name;
    }
}

// Absent optional fields drop their keys, but an empty mask list is still written as an empty
// array.
TEST(AgentJobRequestMessage, OptionalKeysAreOmittedWhenAbsent) {
    auto text = common::json::Marshal(DecodeJobMessageFixture("minimal.json"));
    EXPECT_EQ(text.find("billingOwnerId"), std::string::npos);
    EXPECT_EQ(text.find("Clean"), std::string::npos);
    EXPECT_NE(text.find(R"("mask":[])"), std::string::npos);
}

// Each error names the path with field names or keys and [n] indices; a fractional number such as
// 1.5 is rejected where an integer is expected.
TEST(AgentJobRequestMessage, WrongTypesNameTheFieldPath) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"requestId":"1"})", "json: expected an integer for RequestID, got string"},
        {R"({"plan":{"version":1.5}})", "json: expected an integer for Plan.Version, got number"},
        {R"({"mask":{}})", "json: expected an array for mask, got object"},
        {R"({"variables":{"a":{"isSecret":"yes"}}})", "json: expected a boolean for Variables.a.IsSecret, got string"},
        {R"({"steps":[{"inputs":{"type":2,"map":[{"key":{"lit":1}}]}}]})",
         "json: expected a string for Steps[0].Inputs.map[0].key.lit, got number"},
        {R"({"contextData":{"github":{"t":2,"d":[{"k":"a","v":{"t":"x"}}]}}})",
         "json: expected an integer for ContextData.github.d[0].v.t, got string"},
        {R"({"environmentVariables":[[]]})", "json: expected a template token for EnvironmentVariables[0], got array"},
        {R"({"resources":{"endpoints":[{"authorization":{"parameters":{"AccessToken":5}}}]}})",
         "json: expected a string for Resources.Endpoints[0].Authorization.Parameters.AccessToken, got number"},
        {"[]", "json: expected an object for the document, got array"},
    };
    for (const auto& [json, message] : cases) {
        AgentJobRequestMessage decoded;
        auto status = common::json::Unmarshal(json, decoded);
        ASSERT_FALSE(status) << json;
        EXPECT_EQ(status.error().Message(), message) << json;
    }
}

// Each document opens 100000 unclosed levels; decoding must return an error containing "json:
// invalid document" instead of descending through them all.
TEST(AgentJobRequestMessage, HostileNestingFailsCleanly) {
    std::string steps = R"({"steps":[{"inputs":)";
    for (int i = 0; i < 100000; ++i) steps += R"({"type":1,"seq":[)";
    std::string contextData = R"({"contextData":{"x":)";
    for (int i = 0; i < 100000; ++i) contextData += R"({"t":1,"a":[)";
    for (const auto& text : {steps, contextData}) {
        AgentJobRequestMessage message;
        auto status = common::json::Unmarshal(text, message);
        ASSERT_FALSE(status);
        EXPECT_TRUE(status.error().Contains("json: invalid document")) << status.error().Message();
    }
}

}  // namespace
}  // namespace skerrow::protocol
