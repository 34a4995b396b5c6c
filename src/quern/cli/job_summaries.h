// `quern run`'s view of the step summaries: each job's summaries, shown
// after the job, on the output or in a file of the job's own.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "quern/runner/job/job_observer.h"

namespace quern::cli {

class JobSummaries : public runner::JobObserver {
public:
    // dir empty: each job's summaries are printed on out after the job;
    // otherwise written to dir/<job name>.md (the name's characters other
    // than letters, digits, "-", "_" and "." replaced by "_"; a name taken
    // by an earlier job of the run gets "-2", "-3", ...), and a line on out
    // says where. Nothing is shown for a job without summaries.
    JobSummaries(std::ostream& out, std::string dir);

    void JobStarted(const std::string& name) override;
    void SummaryWritten(const runner::SummaryEvent& summary) override;
    void JobCompleted(const runner::JobOutcome& outcome) override;

    // The files that could not be written, as error texts.
    const std::vector<std::string>& Errors() const { return errors_; }

private:
    std::string fileFor(const std::string& name);

    std::ostream& out_;
    const std::string dir_;
    std::string job_;
    std::string text_;  // the running job's summaries so far
    std::vector<std::string> written_;
    std::vector<std::string> errors_;
};

}  // namespace quern::cli
