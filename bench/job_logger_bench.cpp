// JobLogger throughput: 100 MB of step output (80-byte lines with the log
// bridge's time stamp) written through Write with a buffered live feed
// attached, in 64 KiB writes; and the peak resident memory of the process
// while one step logs 1 GB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <string>

#include "joblog/buffered_live_logger.h"
#include "joblog/job_logger.h"

namespace {

using namespace skerrow;

// A feed that takes every batch and drops it: the network's cost is not ours.
class DiscardLiveLogger : public joblog::LiveLogger {
public:
    common::Status SendLog(protocol::TimelineRecordFeedLinesWrapper) override { return {}; }
    common::Status Close() override { return {}; }
};

// 64 KiB of whole lines of 80 bytes each.
std::string chunk() {
    const std::string line = "2024-05-01T12:00:00.1234567Z step output line of a chatty build tool ......\n";
    std::string text;
    while (text.size() + line.size() <= 64 * 1024) text += line;
    return text;
}

// A logger with a job record and one current step; no service connection,
// so nothing leaves the process but the live feed.
std::unique_ptr<joblog::JobLogger> stepLogger(const std::shared_ptr<joblog::LiveLogger>& feed) {
    auto message = std::make_shared<protocol::AgentJobRequestMessage>();
    message->JobID = "job";
    auto logger = std::make_unique<joblog::JobLogger>(message, nullptr);
    logger->Logger = feed;
    auto job = protocol::CreateTimelineEntry("", "job", "job");
    logger->Append(job)->Start();
    logger->Append(protocol::CreateTimelineEntry("", "step", "step"));
    logger->MoveNext();
    return logger;
}

long peakRSSKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;  // KiB on Linux and FreeBSD
}

void BM_Write100MB(benchmark::State& state) {
    const std::string text = chunk();
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    const std::size_t rounds = (100u << 20) / text.size();
    for (auto _ : state) {
        auto feed = std::make_shared<joblog::BufferedLiveLogger>(std::make_shared<DiscardLiveLogger>());
        auto logger = stepLogger(feed);
        for (std::size_t i = 0; i < rounds; ++i) logger->Write(text);
        (void)feed->Close();  // the buffered feed's Close never fails
        logger->MoveNextExt(false);
        logger->Finish();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rounds * text.size()));
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations() * rounds * lines),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Write100MB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

void BM_PeakMemoryOneGigabyteStep(benchmark::State& state) {
    const std::string text = chunk();
    const std::size_t rounds = (1024u << 20) / text.size();
    long before = peakRSSKiB();
    for (auto _ : state) {
        auto feed = std::make_shared<joblog::BufferedLiveLogger>(std::make_shared<DiscardLiveLogger>());
        auto logger = stepLogger(feed);
        for (std::size_t i = 0; i < rounds; ++i) logger->Write(text);
        state.counters["peak_rss_during_MiB"] = static_cast<double>(peakRSSKiB()) / 1024;
        (void)feed->Close();  // the buffered feed's Close never fails
        logger->MoveNextExt(false);
        logger->Finish();
    }
    state.counters["peak_rss_before_MiB"] = static_cast<double>(before) / 1024;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rounds * text.size()));
}
BENCHMARK(BM_PeakMemoryOneGigabyteStep)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
