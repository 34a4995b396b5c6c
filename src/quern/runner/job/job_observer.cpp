/*
 * Gives the observer enums their display names and supplies one shared observer that does nothing.
 */
#include "quern/runner/job/job_observer.h"

namespace quern::runner {

std::string_view String(JobPhase phase) {
    switch (phase) {
    case JobPhase::SetUp: return "Set up job";
    case JobPhase::Complete: return "Complete job";
    }
    // This is reached only for a value outside the enum, which gets an empty name.
    return "";
}

std::string_view String(JobHook hook) {
    switch (hook) {
    case JobHook::Started: return "Set up runner";
    case JobHook::Completed: return "Complete runner";
    }
    return "";
}

std::string_view String(AnnotationLevel level) {
    switch (level) {
    case AnnotationLevel::Error: return "error";
    case AnnotationLevel::Warning: return "warning";
    case AnnotationLevel::Notice: return "notice";
    }
    return "";
}

JobObserver& NoJobObserver() {
    // A function-local static: one instance, created on the first call and shared by every caller.
    static JobObserver none;
    return none;
}

}  // namespace quern::runner
