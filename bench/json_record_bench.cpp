// The cost of the JSON record mapping against parsing alone: decoding a
// settings file with many runners, and writing it back.
#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include "common/json.h"
#include "protocol/runner_settings.h"

namespace {

// Each instance carries fixed-length strings of 344 and 1596 characters, so the text grows roughly
// in proportion to the instance count, the range(0) argument.
std::string settingsText(int instances) {
    skerrow::protocol::RunnerSettings settings;
    settings.PoolID = 1;
    for (int i = 0; i < instances; ++i) {
        skerrow::protocol::RunnerInstance instance;
        instance.PoolID = 1;
        instance.RegistrationURL = "https://example.com/owner/repo";
        instance.Auth = skerrow::protocol::GitHubAuthResult{"https://pipelines.example/tenant", "OAuth", "t", true};
        instance.Agent.Name = "runner-" + std::to_string(i);
        instance.Agent.Labels = {{0, "self-hosted", "system"}, {0, "freebsd", "system"}, {0, "amd64", "system"}};
        instance.Agent.Authorization.PublicKey.Modulus = std::string(344, 'A');
        instance.Agent.Authorization.PublicKey.Exponent = "AQAB";
        instance.Key = std::string(1596, 'B');
        settings.Instances.push_back(instance);
    }
    return common::json::Marshal(settings, 4);
}

// This parses the same text into a generic value only, as the baseline for the decoding benchmark.
void BM_ParseOnly(benchmark::State& state) {
    auto text = settingsText(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(boost::json::parse(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DecodeRecords(benchmark::State& state) {
    auto text = settingsText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        skerrow::protocol::RunnerSettings settings;
        // The Unmarshal result goes to DoNotOptimize so the call cannot be dropped. The result is
        // not checked.
        benchmark::DoNotOptimize(common::json::Unmarshal(text, settings));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The records are decoded from the generated text first, so encoding starts from the same data the
// decode benchmark produces. No byte count is set, so only time is reported.
void BM_EncodeRecords(benchmark::State& state) {
    skerrow::protocol::RunnerSettings settings;
    (void)common::json::Unmarshal(settingsText(static_cast<int>(state.range(0))), settings);
    for (auto _ : state) benchmark::DoNotOptimize(common::json::Marshal(settings, 4));
}

// Each benchmark runs with 1 and with 50 instances, showing the cost per call and how it grows
// with the number of records.
BENCHMARK(BM_ParseOnly)->Arg(1)->Arg(50);
BENCHMARK(BM_DecodeRecords)->Arg(1)->Arg(50);
BENCHMARK(BM_EncodeRecords)->Arg(1)->Arg(50);

}  // namespace
