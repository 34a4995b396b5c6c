// Job messages from outside, broken in many ways, through the whole decode
// path: the message record, the translation into the engine's job, the
// check of the job's loosely typed parts and the job's start. Each must end
// as a failed or finished job; none may end or crash the process.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bridge/exec_worker.h"
#include "bridge/recording_worker.h"
#include "common/fs.h"
#include "common/json.h"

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
    std::vector<boost::json::value> values;
    for (const auto* text :
         {R"({"type": 2, "map": [{"key": "k", "value": {"type": 2, "map": [{"key": "in", "value": "x"}]}}]})",
          R"({"type": 1, "seq": [{"type": 2, "map": []}, [1, 2]]})", R"({"type": 3, "expr": "fromJSON('{\"a\": [1]}')"})
        ",
        R"({"type": 3, "expr": "${{ (("})",
            R"({"t": 2, "d": [{"k": "x", "v": {"t": 1, "a": [{"t": 2}]}}]})", R"({"t": 4, "n": "not a number"})",
            R"([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]])", R"({"type": 99})", R"({})",
            R"([])", R"(null)", R"(true)", R"(-1e308)", R"(18446744073709551616)", R"("${{ github.event.nope }}")",
            R"("\u0000\ud800")",
}) {
        values.push_back(boost::json::parse(text));
    }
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
// job (started unless startJob is false), which must end reported.
void feed(const std::string& text, bool startJob, const std::string& what) {
    auto message = std::make_shared<protocol::AgentJobRequestMessage>();
    if (!common::json::Unmarshal(text, *message)) return;  // refused with an error: fine
    auto [job, cancel] = common::Context::WithCancel(common::Context::Background());
    if (!startJob) cancel();
    RecordingWorker worker(message, job);
    ExecWorker(*message, worker);
    EXPECT_TRUE(!worker.failure.empty() || !worker.result.empty()) << what << " ended unreported:\n" << text;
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
    const auto texts = fixtures();
    const auto values = strangers();
    for (std::size_t fixture = 0; fixture < texts.size(); ++fixture) {
        for (int i = 0; i < 40; ++i) {
            auto message = boost::json::parse(texts[fixture]);
            std::vector<boost::json::value*> nodes;
            collect(message, nodes);
            // One to three values replaced (the root stays an object).
            for (int changes = 1 + static_cast<int>(random() % 3); changes > 0; --changes) {
                auto* target = nodes[1 + random() % (nodes.size() - 1)];
                *target = values[random() % values.size()];
                nodes.clear();
                collect(message, nodes);
            }
            defuse(message);
            feed(boost::json::serialize(message), true,
                 "fixture " + std::to_string(fixture) + " mutant " + std::to_string(i));
        }
    }
}

}  // namespace
}  // namespace skerrow::bridge
