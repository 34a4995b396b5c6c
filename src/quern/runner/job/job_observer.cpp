#include "quern/runner/job/job_observer.h"

namespace quern::runner {

std::string_view String(JobPhase phase) {
    switch (phase) {
    case JobPhase::SetUp: return "Set up job";
    case JobPhase::Complete: return "Complete job";
    }
    return "";
}

JobObserver& NoJobObserver() {
    static JobObserver none;
    return none;
}

}  // namespace quern::runner
