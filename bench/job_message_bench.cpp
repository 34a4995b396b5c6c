// The cost of taking a 1 MiB job request: deciphering the message body and
// decoding it as a job request, against deciphering alone, decoding alone and
// parsing the same text with Boost.JSON alone.
#include <benchmark/benchmark.h>
#include <boost/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <memory>

#include "common/base64.h"
#include "common/fs.h"
#include "common/json.h"
#include "protocol/job_request_message.h"
#include "protocol/task_agent_message.h"

namespace {

using skerrow::protocol::AgentJobRequestMessage;
using skerrow::protocol::TaskAgentMessage;

// 1 << 20 is 1,048,576 bytes, a lower bound on the size of the marshaled message.
constexpr std::size_t kMessageSize = 1 << 20;

// The classic fixture grown to at least 1 MiB with copies of its steps and
// more variables.
std::string jobMessageText() {
    // The fixture is required, and a failed read or decode aborts the process, because every
    // benchmark here depends on this text.
    auto fixture = common::ReadFile(std::string(SKERROW_FIXTURES_DIR) + "/job_messages/run_steps.json");
    AgentJobRequestMessage message;
    if (!fixture || !common::json::Unmarshal(*fixture, message)) std::abort();
    // Copying the original steps makes each round append the fixture's step count again, rather
    // than doubling the steps already appended.
    const auto steps = message.Steps;
    // Sizes are checked every 16 rounds: writing the message is what costs.
    for (int round = 0; round % 16 != 0 || common::json::Marshal(message).size() < kMessageSize; ++round) {
        for (auto step : steps) {
            // The round suffix keeps step IDs distinct across copies, for example "build-0" and
            // "build-1".
            step.ID += "-" + std::to_string(round);
            message.Steps.push_back(std::move(step));
        }
        for (int i = 0; i < 20; ++i) {
            // Each round adds 20 variables of 40 'v's each, with the second member set to true for
            // i = 0, 4, 8, 12 and 16, which is 5 of the 20.
            message.Variables["bench.variable." + std::to_string(round) + "." + std::to_string(i)] = {std::string(40,
                                                                                                                  'v'),
                                                                                                      i % 4 == 0};
        }
    }
    return common::json::Marshal(message);
}

// AES-256-CBC with PKCS#7 padding, as the service enciphers message bodies.
std::string encrypt(const std::string& key, const std::string& iv, const std::string& plain) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // PKCS#7 padding adds 1 to 16 bytes, so plain.size() + 16 always has room. A 32-byte input,
    // for example, enciphers to 48 bytes.
    std::string out(plain.size() + 16, '\0');
    int written = 0;
    int last = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_cbc(), reinterpret_cast<const unsigned char*>(key.data()),
                            reinterpret_cast<const unsigned char*>(iv.data()), nullptr) != 1 ||
        EVP_EncryptUpdate(ctx.get(), bytes, &written, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), bytes + written, &last) != 1) {
        // Any OpenSSL failure aborts, since a body that failed to encipher would make the
        // benchmarks that decipher it meaningless.
        std::abort();
    }
    // The string is shrunk to the bytes actually written by the update and final calls together.
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

struct Setup {
    std::string text;
    std::string sessionKey;
    TaskAgentMessage message;

    // The key is 32 bytes, as AES-256 requires, and the IV is 16 bytes, one AES block. Both are
    // drawn fresh in every process.
    Setup() : text(jobMessageText()), sessionKey(32, '\0') {
        std::string iv(16, '\0');
        RAND_bytes(reinterpret_cast<unsigned char*>(sessionKey.data()), 32);
        RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), 16);
        message.MessageType = "PipelineAgentJobRequest";
        message.IV = common::Base64Encode(iv);
        // The body is the base64 of the ciphertext, and the IV travels separately in base64.
        // DecryptBody receives only the session key.
        message.Body = common::Base64Encode(encrypt(sessionKey, iv, text));
    }
};

// This is a function-local static, built on the first call and shared by all four benchmarks.
// Building and enciphering the 1 MiB message happens before the first timed loop and only once.
const Setup& setup() {
    static const Setup s;
    return s;
}

void BM_DecryptAndDecode(benchmark::State& state) {
    const auto& s = setup();
    for (auto _ : state) {
        auto body = s.message.DecryptBody(s.sessionKey);
        AgentJobRequestMessage message;
        if (!body || !common::json::Unmarshal(*body, message)) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(message);
    }
    // All four benchmarks count the plaintext JSON size as their bytes, so their MB/s figures can
    // be compared directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.text.size()));
}

void BM_DecryptOnly(benchmark::State& state) {
    const auto& s = setup();
    for (auto _ : state) {
        auto body = s.message.DecryptBody(s.sessionKey);
        if (!body) state.SkipWithError("deciphering failed");
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.text.size()));
}

void BM_Decode(benchmark::State& state) {
    const auto& s = setup();
    for (auto _ : state) {
        AgentJobRequestMessage message;
        if (!common::json::Unmarshal(s.text, message)) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.text.size()));
}

void BM_ParseOnly(benchmark::State& state) {
    const auto& s = setup();
    boost::json::parse_options options;
    // This raises Boost.JSON's default nesting limit of 32, so depth cannot make this parse fail
    // where the decode does not.
    options.max_depth = 256;
    for (auto _ : state) benchmark::DoNotOptimize(boost::json::parse(s.text, {}, options));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.text.size()));
}

BENCHMARK(BM_DecryptAndDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

}  // namespace
