// No secret leaves the runner, in any form: one job full of secrets run by
// the real skerrow against the real local Actions service (a classic job
// with the results service, and a run-service job), and one workflow run by
// the real quern run (JSON lines and console). Every text the service
// stored or the program printed is checked for what it must show masked and
// for every secret in any of the forms a step prints it.
#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base64.h"
#include "integration/end_to_end_job.h"

namespace skerrow {
namespace {

using testing::FixtureMessage;
using ::testing::HasSubstr;
using testing::JobEndToEndTest;
using testing::kSecret;
using testing::ScriptStep;
using testing::StoredJob;

// A secret whose JSON and URL forms differ from the fixture's DEPLOY_KEY.
constexpr std::string_view kPassword = R"(pa"ss w/rd+%)";
// What a step adds with add-mask (built by the script, so that its text
// holds no copy).
constexpr std::string_view kAdded = "swordfish-42-mask";

// The forms of the secrets the steps print, written out here.
const std::vector<std::string> kSecretForms = {
    std::string(kSecret),         std::string(kPassword), std::string(kAdded),
    R"(pa\"ss w/rd+%)",            // JSON
    "pa%22ss+w%2Frd%2B%25",        // URL query
    "aHVudGVyMi1kZXBsb3kta2V5",    // base64, aligned
    "bnRlcjItZGVwbG95LWtl",        // after one byte
    "dW50ZXIyLWRlcGxveS1r",        // after two bytes
    "aHVudGVyMi1kZXBsb3kta2V5Cg",  // with a line feed
};

boost::json::object expression(std::string_view text) { return boost::json::object{{"type", 3}, {"expr", text}}; }

// A step whose name is the token given (none: the step has no name).
boost::json::object namedStep(std::string_view id, std::string_view contextName, boost::json::value name,
                              boost::json::value script) {
    auto step = ScriptStep(id, contextName, "");
    if (name.is_null()) step.erase("displayNameToken");
    else step["displayNameToken"] = std::move(name);
    step["inputs"].as_object()["map"].as_array()[0].as_object()["value"] = std::move(script);
    step["environment"] = boost::json::object{
        {"type", 2},
        {"map", boost::json::array{
                    boost::json::object{{"key", "KEY"}, {"value", expression("secrets.DEPLOY_KEY")}},
                    boost::json::object{{"key", "PW"}, {"value", expression("secrets.PASSWORD")}},
                }}};
    return step;
}

// The job: secrets in early and late step names, in an unnamed step's script,
// an add-mask value, encoded forms printed, the whole environment printed
// with step debug on, and outputs holding secrets; the steps' token is
// written to tokenFile.
boost::json::object maskingJob(const std::string& tokenFile) {
    auto message = FixtureMessage();
    auto& variables = message["Variables"].as_object();
    variables["PASSWORD"] = boost::json::object{{"Value", kPassword}, {"IsSecret", true}};
    variables["ACTIONS_STEP_DEBUG"] = boost::json::object{{"Value", "true"}};
    const std::string mint =
        "echo \"token=$KEY\" >> \"$GITHUB_OUTPUT\"\n"
        "M=\"sword\"\"fish-42-mask\"\n"
        "echo \"::add-mask::$M\"\n"
        "echo \"masked=$M\" >> \"$GITHUB_OUTPUT\"\n"
        "echo \"added $M\"\n"
        "printf %s \"$ACTIONS_RUNTIME_TOKEN\" > '" +
        tokenFile + "'";
    const std::string encodings =
        "echo \"b64-0 $(printf '%s' \"$KEY\" | base64)\"\n"
        "echo \"b64-1 $(printf 'x%s!' \"$KEY\" | base64)\"\n"
        "echo \"b64-2 $(printf 'xy%s!' \"$KEY\" | base64)\"\n"
        "echo 'json {\"password\":\"pa\\\"ss w/rd+%\"}'\n"
        "echo 'url https://example.test/?p=pa%22ss+w%2Frd%2B%25&x=1'\n"
        "echo \"token-b64 $(printf %s \"$ACTIONS_RUNTIME_TOKEN\" | base64 -w0)\"\n"
        "env | sort";
    message["Steps"] = boost::json::array{
        namedStep("f0000000-0000-4000-8000-000000000001", "early",
                  expression("format('Deploy {0}', secrets.DEPLOY_KEY)"), "echo deploying"),
        namedStep("f0000000-0000-4000-8000-000000000002", "mint", "Mint", boost::json::string(mint)),
        namedStep("f0000000-0000-4000-8000-000000000003", "late",
                  expression("format('Late {0} and {1}', steps.mint.outputs.token, steps.mint.outputs.masked)"),
                  "echo late"),
        namedStep("f0000000-0000-4000-8000-000000000004", "unnamed", nullptr,
                  expression("format('echo {0} | base64', secrets.DEPLOY_KEY)")),
        namedStep("f0000000-0000-4000-8000-000000000005", "encodings", "Encodings", boost::json::string(encodings)),
    };
    message["JobOutputs"] = boost::json::object{
        {"type", 2},
        {"map", boost::json::array{
                    boost::json::object{{"key", "answer"}, {"value", "42"}},
                    boost::json::object{{"key", "leak"}, {"value", expression("steps.mint.outputs.token")}},
                    boost::json::object{{"key", "masked"}, {"value", expression("steps.mint.outputs.masked")}},
                }}};
    return message;
}

// quern run's workflow: a job named by a value that is also a secret, a step
// named with the secret whose workflow commands carry it, an output that
// holds it and a later job that reads the outputs.
constexpr std::string_view kWorkflow = R"(on: push
jobs:
  deploy:
    runs-on: linux
    name: deploy-${{ vars.TARGET }}
    outputs: {leak: '${{ steps.s.outputs.v }}', ok: '${{ steps.s.outputs.ok }}'}
    steps:
      - id: s
        name: step ${{ secrets.DEPLOY_KEY }}
        env: {KEY: '${{ secrets.DEPLOY_KEY }}'}
        run: |
          echo "::warning::warn $KEY"
          echo "::unknown-command::$KEY"
          echo "::set-env name=$KEY::x"
          echo "v=$KEY" >> "$GITHUB_OUTPUT"
          echo "ok=fine" >> "$GITHUB_OUTPUT"
  after:
    needs: deploy
    runs-on: linux
    steps:
      - run: echo "got [${{ needs.deploy.outputs.leak }}] [${{ needs.deploy.outputs.ok }}]"
)";

class SecretMaskingTest : public JobEndToEndTest {
protected:
    // quern run over kWorkflow with the secret; its output.
    std::string RunQuern(std::vector<std::string> extra) {
        dir_.Write("workflow.yml", std::string(kWorkflow));
        testing::ProcessOptions options;
        options.args = {"run",   dir_.File("workflow.yml"),       "-C", dir_.Path().string(), "--secret", "DEPLOY_KEY",
                        "--var", "TARGET=" + std::string(kSecret)};
        options.args.insert(options.args.end(), extra.begin(), extra.end());
        options.env = {{"XDG_CACHE_HOME", dir_.File("cache")}, {"DEPLOY_KEY", std::string(kSecret)}};
        options.unsetEnv = {"CLICOLOR_FORCE"};
        auto result = testing::RunProcess(QUERN_BINARY, options);
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    }
};

TEST_F(SecretMaskingTest, NoSecretLeavesInAnyForm) {
    const auto tokenFile = dir_.File("token");
    const auto classic = RunJob(maskingJob(tokenFile), {}, "classic", true);
    const auto token = dir_.Read("token");
    ASSERT_FALSE(token.empty());
    std::string live;
    for (const auto& batch : service_.LiveBatches(classic.Json().at("plan_id").as_string().c_str())) {
        for (const auto& line : batch.Lines) live += line + "\n";
    }
    const auto runService = RunJob(maskingJob(tokenFile), {}, "run_service", true);
    const auto runServiceToken = dir_.Read("token");
    const auto quernJSON = RunQuern({"--json"});
    const auto quernConsole = RunQuern({});

    auto name = [](const StoredJob& job, std::string_view refName) -> std::string {
        const auto* record = job.Record(refName);
        return record != nullptr ? std::string(record->at("Name").as_string())
                                 : "(no record " + std::string(refName) + ")";
    };
    const auto logs = classic.RecordLogs();
    const auto completion = boost::json::serialize(runService.Completion());
    struct Case {
        std::string what;
        std::string text;  // where it shows
        std::string want;  // what it shows there
    };
    const Case cases[] = {
        // Names: interpolated before the run and while it runs, an unnamed
        // step's script, where the service lists them.
        {"record name, early", name(classic, "early"), "Deploy ***"},
        {"record name, late, with an add-mask value", name(classic, "late"), "Late *** and ***"},
        {"record name from the script", name(classic, "unnamed"), "echo *** | base64"},
        {"results service step list", boost::json::serialize(classic.Json().at("results").at("steps")),
         R"("name":"Late *** and ***")"},
        {"completejob step results", completion, R"("name":"Deploy ***")"},
        // Log lines and credentials.
        {"add-mask value", logs, "Z added ***\n"},
        {"token in the environment", logs, "ACTIONS_RUNTIME_TOKEN=***\n"},
        {"environment named, not dumped", logs, "##[debug]setupEnv => [ACTIONS_RUNTIME_TOKEN ACTIONS_RUNTIME_URL"},
        // Encodings.
        {"base64, aligned", logs, "Z b64-0 ***\n"},
        {"base64 after one byte", logs, "Z b64-1 eGh1***eSE=\n"},
        {"base64 after two bytes", logs, "Z b64-2 eHlo***ZXkh\n"},
        {"base64 of the token", logs, "Z token-b64 ***\n"},
        {"base64 of a script's output", classic.Log("unnamed"), "Z ***Cg==\n"},
        {"JSON", logs, R"(Z json {"password":"***"})"},
        {"URL", logs, "Z url https://example.test/?p=***&x=1\n"},
        {"live lines", live, "b64-0 ***\n"},
        // Outputs.
        {"classic outputs", boost::json::serialize(classic.Json().at("events").at(0).at("Outputs")),
         R"({"answer":{"Value":"42","IsSecret":false}})"},
        {"run service outputs", boost::json::serialize(runService.Completion().at("outputs")),
         R"({"answer":{"Value":"42","IsSecret":false}})"},
        {"skipped output", logs, "##[warn]Skip output 'leak' since it may contain secret.\n"},
        {"skipped add-mask output", logs, "##[warn]Skip output 'masked' since it may contain secret.\n"},
        {"quern run: output passed on", quernConsole, "[after ]   | got [] [fine]\n"},
        {"quern run: skipped output", quernConsole, "[deploy-***] Skip output 'leak' since it may contain secret.\n"},
        // Every field quern run prints.
        {"quern run: console label and step name", quernConsole, "[deploy-***] ⭐ Run Main step ***\n"},
        {"quern run: JSON label", quernJSON, R"("job":"deploy-***")"},
        {"quern run: JSON step", quernJSON, R"("step":"step ***")"},
        {"quern run: JSON arg and raw", quernJSON, R"("arg":"warn ***","raw":"::warning::warn ***\n")"},
        {"quern run: JSON command properties", quernJSON, R"("kvPairs":{"name":"***"})"},
        {"quern run: JSON output name and value", quernJSON, R"("name":"v","arg":"***")"},
    };
    for (const auto& c : cases) EXPECT_THAT(c.text, HasSubstr(c.want)) << c.what;

    // Whatever the service holds of either job and whatever quern printed:
    // no secret in any form.
    struct Source {
        std::string what;
        std::string text;
        std::vector<std::string> tokens;
    };
    const Source sources[] = {
        {"classic job at the service", boost::json::serialize(classic.Json()) + live, {token}},
        {"run-service job at the service", boost::json::serialize(runService.Json()), {runServiceToken}},
        {"quern run --json", quernJSON, {}},
        {"quern run", quernConsole, {}},
    };
    for (const auto& source : sources) {
        auto forbidden = kSecretForms;
        for (const auto& secret : source.tokens) {
            forbidden.push_back(secret);
            forbidden.push_back(common::Base64Encode(secret));
        }
        for (const auto& form : forbidden) {
            EXPECT_EQ(source.text.find(form), std::string::npos) << source.what << " shows " << form;
        }
    }
}

}  // namespace
}  // namespace skerrow
