#include "cli/signal_task.h"

#include <csignal>
#include <pthread.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace skerrow::cli {
namespace {

using namespace std::chrono_literals;

// The signals are blocked in every thread of this test program before any
// thread starts, so that the process-wide signals the tests send reach the
// signal task's waiting thread, never a default handler.
const bool kSignalsBlocked = [] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}();

struct Contexts {
    std::pair<common::Context, common::CancelFunc> accepting =
        common::Context::WithCancel(common::Context::Background());
    std::pair<common::Context, common::CancelFunc> jobs = common::Context::WithCancel(common::Context::Background());
};

// True when ctx ended within a generous bound (the bound only ends a broken test).
bool ends(const common::Context& ctx) { return !ctx.WaitFor(30s); }

TEST(SignalTaskTest, SigtermCancelsJobsAtOnce) {
    ASSERT_TRUE(kSignalsBlocked);
    Contexts c;
    SignalTask task(c.accepting.second, c.jobs.second, c.jobs.first);
    ::kill(::getpid(), SIGTERM);
    EXPECT_TRUE(ends(c.jobs.first));
    EXPECT_FALSE(c.accepting.first.Done());
}

TEST(SignalTaskTest, FirstInterruptStopsAcceptingSecondCancelsJobs) {
    Contexts c;
    SignalTask task(c.accepting.second, c.jobs.second, c.jobs.first);
    ::kill(::getpid(), SIGINT);
    ASSERT_TRUE(ends(c.accepting.first));
    EXPECT_FALSE(c.jobs.first.Done());
    ::kill(::getpid(), SIGINT);
    EXPECT_TRUE(ends(c.jobs.first));
}

TEST(SignalTaskTest, SigtermAfterAnInterruptAlsoCancelsJobs) {
    Contexts c;
    SignalTask task(c.accepting.second, c.jobs.second, c.jobs.first);
    ::kill(::getpid(), SIGINT);
    ASSERT_TRUE(ends(c.accepting.first));
    ::kill(::getpid(), SIGTERM);
    EXPECT_TRUE(ends(c.jobs.first));
}

// Under a service manager SIGTERM is the stop request: no new jobs, the
// running one finishes; a second stop signal cancels it.
TEST(SignalTaskTest, ServiceSigtermStopsAcceptingSecondCancelsJobs) {
    Contexts c;
    SignalTask task(c.accepting.second, c.jobs.second, c.jobs.first, SignalTask::Term::StopsAccepting);
    ::kill(::getpid(), SIGTERM);
    ASSERT_TRUE(ends(c.accepting.first));
    EXPECT_FALSE(c.jobs.first.Done());
    ::kill(::getpid(), SIGTERM);
    EXPECT_TRUE(ends(c.jobs.first));
}

TEST(SignalTaskTest, EndsQuietlyWhenTheRunnerEndsFirst) {
    Contexts c;
    {
        SignalTask task(c.accepting.second, c.jobs.second, c.jobs.first);
        ::kill(::getpid(), SIGINT);
        ASSERT_TRUE(ends(c.accepting.first));
        c.jobs.second();  // the job context ends by itself: the task stops waiting
    }
    {
        SignalTask idle(c.accepting.second, c.jobs.second, c.jobs.first);
    }  // destroyed without any signal: returns promptly
}

// Once the job is being cancelled (after SIGTERM, or after the second
// interrupt), one more stop signal ends the process at once, killed by it.
TEST(SignalTaskDeathTest, AStopSignalWhileTheJobIsCancelledEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        std::vector<int> cancelling;  // the signals that cancel the job
        int last;
    };
    for (const auto& c : {Case{{SIGTERM}, SIGTERM}, Case{{SIGINT, SIGINT}, SIGINT}, Case{{SIGINT, SIGTERM}, SIGINT}}) {
        EXPECT_EXIT(
            {
                Contexts contexts;
                SignalTask task(contexts.accepting.second, contexts.jobs.second, contexts.jobs.first);
                for (int signal : c.cancelling) {
                    ::kill(::getpid(), signal);
                    // Pending signals of one kind merge: each is sent once the one before was taken.
                    if (signal == SIGINT) (void)ends(contexts.accepting.first);
                }
                (void)ends(contexts.jobs.first);
                ::kill(::getpid(), c.last);
                std::this_thread::sleep_for(20s);  // a job that takes its time to cancel
                std::exit(0);
            },
            ::testing::KilledBySignal(c.last), "")
            << c.last;
    }
}

}  // namespace
}  // namespace skerrow::cli
