/*
 * Gathers the step summaries of the running job in text_ between JobStarted and JobCompleted.
 * JobCompleted then prints them on the output or writes them to a file under dir_. fileFor keeps
 * each job's file name unique across the run through written_. A file that cannot be written is
 * recorded in errors_ and does not stop the run.
 */
#include "quern/cli/job_summaries.h"

#include <algorithm>
#include <filesystem>

#include "common/fs.h"

namespace quern::cli {

JobSummaries::JobSummaries(std::ostream& out, std::string dir) : out_(out), dir_(std::move(dir)) {}

void JobSummaries::JobStarted(const std::string& name) {
    job_ = name;
    text_.clear();
}

void JobSummaries::SummaryWritten(const runner::SummaryEvent& summary) {
    // Each summary starts on a line of its own, even when the one before it did not end with a
    // newline.
    if (!text_.empty() && !text_.ends_with('\n')) text_ += '\n';
    text_ += summary.Content;
}

std::string JobSummaries::fileFor(const std::string& name) {
    std::string stem = name.empty() ? "job" : name;
    std::ranges::replace_if(
        stem,
        [](char c) {
            return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.');
        },
        '_');
    // A stem of dots alone, such as "." or "..", would name a directory, so it becomes "job".
    if (stem.find_first_not_of('.') == std::string::npos) stem = "job";
    auto file = stem;
    // Example: two jobs named "build" give build.md, then build-2.md; a third gives build-3.md.
    for (int n = 2; std::ranges::find(written_, file) != written_.end(); ++n) file = stem + "-" + std::to_string(n);
    written_.push_back(file);
    return (std::filesystem::path(dir_) / (file + ".md")).string();
}

void JobSummaries::JobCompleted(const runner::JobOutcome&) {
    if (text_.empty()) return;
    if (!text_.ends_with('\n')) text_ += '\n';
    if (dir_.empty()) {
        out_ << "=== Summary of job " << job_ << " ===\n"
             << text_ << "=== End of the summary of job " << job_ << " ===\n";
    } else {
        auto path = fileFor(job_);
        std::error_code failed;
        std::filesystem::create_directories(dir_, failed);
        if (auto status = common::WriteFileAtomic(path, text_, 0644); !status) {
            errors_.push_back("cannot write the summary of job " + job_ + ": " + status.error().Message());
        } else {
            out_ << "The summary of job " << job_ << " is in " << path << "\n";
        }
    }
    out_.flush();
    text_.clear();
}

}  // namespace quern::cli
