// Job messages from outside, broken in many ways, through the whole decode
// path: the message record, the translation into the engine's job, the
// check of the job's loosely typed parts and the job's start. Each must end
// as a failed or finished job; none may end or crash the process.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bridge/exec_worker.h"
#include "bridge/recording_worker.h"
#include "common/fs.h"
#include "common/json.h"
#include "common/strings.h"

namespace skerrow::bridge {
namespace {

std::vector<std::string> fixtures() {
    std::vector<std::string> texts;
    for (const auto* name : {"minimal.json", "run_steps.json", "matrix_uses.json", "end_to_end.json"}) {
        auto text = common::ReadFile(std::string(SKERROW_FIXTURES_DIR) + "/job_messages/" + name);
        EXPECT_TRUE(text) << name;
        texts.push_back(text.value_or("{}"));
    }
    return texts;
}

// Values that stand where another shape is expected: template tokens and
// context data of every kind, nested maps, deep nesting, wrong scalars.
std::vector<boost::json::value> strangers() {
    static const char* const kTexts[] = {
        R"j({"type": 2, "map": [{"key": "k", "value": {"type": 2, "map": [{"key": "in", "value": "x"}]}}]})j",
        R"j({"type": 1, "seq": [{"type": 2, "map": []}, [1, 2]]})j",
        R"j({"type": 3, "expr": "fromJSON('{\"a\": [1]}')"})j",
        R"j({"type": 3, "expr": "${{ (("})j",
        R"j({"t": 2, "d": [{"k": "x", "v": {"t": 1, "a": [{"t": 2}]}}]})j",
        R"j({"t": 4, "n": "not a number"})j",
        R"j([[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]])j",
        R"j({"type": 99})j",
        R"j({})j",
        R"j([])j",
        R"j(null)j",
        R"j(true)j",
        R"j(-1e308)j",
        R"j(18446744073709551616)j",
        R"j("${{ github.event.nope }}")j",
        R"j("\u0000\u00e9")j",
    };
    std::vector<boost::json::value> values;
    for (const auto* text : kTexts) values.push_back(boost::json::parse(text));
    return values;
}

// Every value of the tree, depth first, as a pointer that may be replaced.
void collect(boost::json::value& value, std::vector<boost::json::value*>& out) {
    out.push_back(&value);
    if (value.is_object()) {
        for (auto& entry : value.get_object()) collect(entry.value(), out);
    } else if (value.is_array()) {
        for (auto& item : value.get_array()) collect(item, out);
    }
}

// The values of the parts the engine reads (template tokens and context
// data): where a wrong shape passes the message record and meets the engine.
std::vector<boost::json::value*> enginePart(boost::json::object& message) {
    std::vector<boost::json::value*> out;
    for (auto& entry : message) {
        for (std::string_view part : {"steps", "environmentVariables", "jobOutputs", "defaults", "contextData"}) {
            if (common::EqualFold(entry.key(), part)) collect(entry.value(), out);
        }
    }
    return out;
}

// Messages that run as they are: the minimal job, the same with the steps,
// environment and outputs of the end-to-end job, and the job with secrets
// and mask hints.
std::vector<boost::json::object> runnableMessages() {
    auto read = [](const char* name) {
        auto text = common::ReadFile(std::string(SKERROW_FIXTURES_DIR) + "/job_messages/" + name);
        EXPECT_TRUE(text) << name;
        return boost::json::parse(text.value_or("{}")).as_object();
    };
    auto minimal = read("minimal.json");
    auto endToEnd = read("end_to_end.json");
    auto full = minimal;
    full["steps"] = endToEnd.at("Steps");
    full["environmentVariables"] = endToEnd.at("EnvironmentVariables");
    full["jobOutputs"] = endToEnd.at("JobOutputs");
    auto secrets = read("run_steps.json");
    secrets.at("contextData")
        .at("github")
        .at("d")
        .as_array()
        .push_back(boost::json::object{{"k", "graphql_url"}, {"v", "https://api.github.com/graphql"}});
    return {minimal, full, secrets};
}

// Scripts become "true" so that a mutant job that runs does nothing.
void defuse(boost::json::value& value) {
    if (value.is_object()) {
        auto& object = value.get_object();
        if (auto* key = object.if_contains("key"); key != nullptr && *key == "script") object["value"] = "true";
        for (auto& entry : object) defuse(entry.value());
    } else if (value.is_array()) {
        for (auto& item : value.get_array()) defuse(item);
    }
}

// The message through the decode path; a message that decodes runs as a
// job (started unless startJob is false), which must end reported. Gives the
// worker that ran it, if any.
std::unique_ptr<RecordingWorker> feed(const std::string& text, bool startJob, const std::string& what) {
    auto message = std::make_shared<protocol::AgentJobRequestMessage>();
    if (!common::json::Unmarshal(text, *message)) return nullptr;  // refused with an error: fine
    auto [job, cancel] = common::Context::WithCancel(common::Context::Background());
    if (!startJob) cancel();
    auto worker = std::make_unique<RecordingWorker>(message, job);
    ExecWorker(*message, *worker);
    EXPECT_TRUE(!worker->failure.empty() || !worker->result.empty()) << what << " ended unreported:\n" << text;
    return worker;
}

TEST(JobMessageFuzzTest, TruncatedAndGarbledMessagesNeverEndTheProcess) {
    std::mt19937 random(20240517);  // fixed: a failure can be replayed
    const auto texts = fixtures();
    for (const auto& text : texts) {
        // Cut at many places, structure and strings alike.
        for (std::size_t cut = 0; cut < text.size(); cut += 1 + text.size() / 97) {
            feed(text.substr(0, cut), false, "cut at " + std::to_string(cut));
        }
        // Bytes overwritten with what breaks JSON and UTF-8 most.
        constexpr char kBreakers[] = "{}[]\":,\\\0\xff\xc3tfn0-e";
        const std::string breakers(kBreakers, sizeof kBreakers - 1);
        for (int i = 0; i < 150; ++i) {
            auto mutant = text;
            for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips) {
                mutant[random() % mutant.size()] = breakers[random() % breakers.size()];
            }
            feed(mutant, false, "garbled " + std::to_string(i));
        }
    }
}

TEST(JobMessageFuzzTest, ValuesOfTheWrongShapeFailTheirJob) {
    std::mt19937 random(20240518);
    const auto values = strangers();
    const auto bases = runnableMessages();
    for (std::size_t base = 0; base < bases.size(); ++base) {
        boost::json::value unchanged = bases[base];
        defuse(unchanged);
        auto ran = feed(boost::json::serialize(unchanged), true, "base " + std::to_string(base));
        // Each base reaches the engine, so that its mutants do too.
        ASSERT_TRUE(ran && ran->failure.empty() && !ran->result.empty())
            << "base " << base << " does not run: " << (ran ? ran->failure : std::string("not decoded"));
        for (int i = 0; i < 60; ++i) {
            auto message = bases[base];
            // One or two values of the engine's parts replaced.
            for (int changes = 1 + static_cast<int>(random() % 2); changes > 0; --changes) {
                auto nodes = enginePart(message);
                *nodes[random() % nodes.size()] = values[random() % values.size()];
            }
            boost::json::value mutant = std::move(message);
            defuse(mutant);
            (void)feed(boost::json::serialize(mutant), true,
                       "base " + std::to_string(base) + " mutant " + std::to_string(i));
        }
    }
}

// Every text of the job's template tokens (steps, environment, outputs,
// defaults) in turn becomes a map holding a map: the shape that used to end
// the process once the engine read it.
TEST(JobMessageFuzzTest, EveryTokenTextAsANestedMapFailsOnlyItsJob) {
    const auto nested = strangers().front();
    for (const auto& base : runnableMessages()) {
        std::size_t count = 0;
        {
            auto probe = base;
            for (auto* node : enginePart(probe)) count += node->is_string() ? 1 : 0;
        }
        for (std::size_t target = 0; target < count; ++target) {
            auto message = base;
            std::size_t seen = 0;
            for (auto* node : enginePart(message)) {
                if (!node->is_string()) continue;
                if (seen++ == target) {
                    *node = nested;
                    break;
                }
            }
            boost::json::value mutant = std::move(message);
            defuse(mutant);
            (void)feed(boost::json::serialize(mutant), true, "text " + std::to_string(target));
        }
    }
}

}  // namespace
}  // namespace skerrow::bridge
