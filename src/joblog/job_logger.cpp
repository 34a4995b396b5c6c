#include "joblog/job_logger.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/strings.h"
#include "joblog/results_service.h"

namespace skerrow::joblog {

namespace {

constexpr auto kBlockDeadline = std::chrono::seconds(300);
constexpr auto kStepsUpdateDeadline = std::chrono::seconds(60);

// The length of the time stamp prefix the log bridge writes before a line:
// "2006-01-02T15:04:05.1234567Z ".
constexpr std::size_t kTimeStampPrefix = 29;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the line begins with "dddd-dd-ddTdd:dd:dd?dddddddZ " (any byte
// where the fraction's dot stands).
bool hasTimeStampPrefix(std::string_view line) {
    static constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:dd?dddddddZ ";
    if (line.size() < kPattern.size()) return false;
    for (std::size_t i = 0; i < kPattern.size(); ++i) {
        char p = kPattern[i];
        if (p == 'd') {
            if (!isDigit(line[i])) return false;
        } else if (p != '?' && line[i] != p) {
            return false;
        }
    }
    return true;
}

// Every "\r\n" and lone "\r" becomes "\n".
std::string normalizeLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out.push_back('\n');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

JobLogger::JobLogger(std::shared_ptr<const protocol::AgentJobRequestMessage> jobRequest,
                     std::shared_ptr<protocol::VssConnection> connection, std::string tempDirectory)
    : JobRequest(std::move(jobRequest)),
      Connection(std::move(connection)),
      jobBuffer_(tempDirectory),
      currentBuffer_(tempDirectory) {}

std::size_t JobLogger::Write(std::string_view bytes) {
    std::lock_guard lineLock(linesync_);
    lineBuffer_.append(bytes);
    if (std::size_t lastFeed = lineBuffer_.rfind('\n'); lastFeed != std::string::npos) {
        Log(std::string_view(lineBuffer_).substr(0, lastFeed));
        lineBuffer_.erase(0, lastFeed + 1);
    }
    while (lineBuffer_.size() > kMaxPendingLine) {
        auto cut = common::LineBreakPoint(lineBuffer_, kMaxPendingLine);
        Log(std::string_view(lineBuffer_).substr(0, cut));
        lineBuffer_.erase(0, cut);
    }
    return bytes.size();
}

void JobLogger::Log(std::string_view text) {
    std::lock_guard lock(loggersync_);
    log(text);
}

void JobLogger::log(std::string_view text) {
    if (currentLine_ == 0) {
        currentLine_ = 1;
        firstBlock_ = true;
        if (!jobBlockSent_) firstJobBlock_ = true;
    }
    if (text.size() >= 2 && text.ends_with("\r\n")) text.remove_suffix(2);
    // The text as the logs keep it: with a line feed after its last line.
    std::string normalized = normalizeLineBreaks(text);
    normalized.push_back('\n');
    if (!IsResults) jobBuffer_.Append(normalized);
    if (ResultsConnection) resultsJobBuffer_.append(normalized);

    protocol::TimelineRecord* current = Current();
    if (current == nullptr) return;

    if (!IsResults) currentBuffer_.Append(normalized);
    if (ResultsConnection) resultsCurrentBuffer_.append(normalized);

    protocol::TimelineRecordFeedLinesWrapper batch;
    batch.Value = splitLines(std::string_view(normalized).substr(0, normalized.size() - 1));
    batch.Count = static_cast<std::int64_t>(batch.Value.size());
    batch.StepID = current->ID;
    batch.StartLine = currentLine_;
    currentLine_ += batch.Count;
    currentJobLine_ += batch.Count;

    for (auto& line : batch.Value) {
        if (hasTimeStampPrefix(line)) line.erase(0, kTimeStampPrefix);
    }
    if (Logger) (void)Logger->SendLog(std::move(batch));

    uploadBlock(*current, false);
    uploadJobBlob(false);
}

protocol::TimelineRecord* JobLogger::Current() {
    if (CurrentRecord >= 0 && CurrentRecord < TimelineRecords.Count &&
        static_cast<std::size_t>(CurrentRecord) < TimelineRecords.Value.size()) {
        return &TimelineRecords.Value[static_cast<std::size_t>(CurrentRecord)];
    }
    return nullptr;
}

protocol::TimelineRecord* JobLogger::MoveNext() { return MoveNextExt(true); }

protocol::TimelineRecord* JobLogger::MoveNextExt(bool startNext) {
    std::lock_guard lock(loggersync_);
    protocol::TimelineRecord* current = Current();
    if (current == nullptr) return nullptr;
    uploadBlock(*current, true);

    ++CurrentRecord;
    currentBuffer_.Clear();
    resultsCurrentBuffer_.clear();
    currentLine_ = 0;

    protocol::TimelineRecord* next = Current();
    if (next != nullptr && startNext) {
        next->Start();
        return next;
    }
    (void)update();
    return nullptr;
}

protocol::TimelineRecord* JobLogger::Append(protocol::TimelineRecord record) {
    std::lock_guard lock(loggersync_);
    auto& records = TimelineRecords.Value;
    if (!records.empty()) record.Order = records.back().Order + 1;
    records.push_back(std::move(record));
    TimelineRecords.Count = static_cast<std::int64_t>(records.size());
    return &records.back();
}

protocol::TimelineRecord* JobLogger::Insert(protocol::TimelineRecord record) {
    std::lock_guard lock(loggersync_);
    auto& records = TimelineRecords.Value;
    auto at = static_cast<std::size_t>(std::clamp<std::int64_t>(CurrentRecord, 0, std::ssize(records)));
    auto inserted = records.insert(records.begin() + static_cast<std::ptrdiff_t>(at), std::move(record));
    TimelineRecords.Count = static_cast<std::int64_t>(records.size());
    return &*inserted;
}

common::Status JobLogger::Update() {
    std::lock_guard lock(loggersync_);
    return update();
}

void JobLogger::Finish() {
    std::lock_guard lock(loggersync_);
    uploadJobBlob(true);
}

std::int64_t JobLogger::CurrentLine() const {
    std::lock_guard lock(loggersync_);
    return currentLine_;
}

std::int64_t JobLogger::CurrentJobLine() const {
    std::lock_guard lock(loggersync_);
    return currentJobLine_;
}

std::string JobLogger::planID() const { return JobRequest->Plan ? JobRequest->Plan->PlanID : std::string(); }

namespace {

// A log's upload, streamed from its buffer (memory and temporary file).
protocol::RequestBody uploadBody(const LogBuffer& buffer) {
    return protocol::RequestBody::Stream([&buffer] { return buffer.NewReader(); }, buffer.Size());
}

}  // namespace

void JobLogger::uploadBlock(protocol::TimelineRecord& record, bool final) {
    if (final && !IsResults && !currentBuffer_.Empty() && Connection) {
        auto id = protocol::UploadLogFile(*Connection, JobRequest->Timeline.ID, *JobRequest,
                                          uploadBody(currentBuffer_));
        if (id) record.Log = protocol::TaskLogReference{*id, std::nullopt};
    }
    // A record without a line has no blob to seal; its empty log is not sent.
    bool hasLog = currentLine_ > 0;
    if (ResultsConnection && hasLog && (final || resultsCurrentBuffer_.size() > kResultsBlockSize)) {
        auto [ctx, cancel] = common::Context::WithTimeout(common::Context::Background(), kBlockDeadline);
        (void)UploadResultsStepLogAsync(*ResultsConnection, ctx, planID(), JobRequest->JobID, record.ID,
                                        resultsCurrentBuffer_, std::ssize(resultsCurrentBuffer_), firstBlock_, final,
                                        currentLine_);
        cancel();
        firstBlock_ = false;
        resultsCurrentBuffer_.clear();
    }
}

void JobLogger::uploadJobBlob(bool final) {
    if (final && !IsResults && !jobBuffer_.Empty() && !TimelineRecords.Value.empty() && Connection) {
        auto id = protocol::UploadLogFile(*Connection, JobRequest->Timeline.ID, *JobRequest, uploadBody(jobBuffer_));
        if (id) {
            TimelineRecords.Value.front().Log = protocol::TaskLogReference{*id, std::nullopt};
            (void)update();
        }
    }
    // Likewise a job that logged nothing sends no job log.
    bool hasLog = firstJobBlock_ || jobBlockSent_;
    if (ResultsConnection && hasLog && (final || resultsJobBuffer_.size() > kResultsBlockSize)) {
        auto [ctx, cancel] = common::Context::WithTimeout(common::Context::Background(), kBlockDeadline);
        (void)UploadResultsJobLogAsync(*ResultsConnection, ctx, planID(), JobRequest->JobID, resultsJobBuffer_,
                                       std::ssize(resultsJobBuffer_), firstJobBlock_, final, currentJobLine_);
        cancel();
        firstJobBlock_ = false;
        jobBlockSent_ = true;
        resultsJobBuffer_.clear();
    }
}

common::Status JobLogger::update() {
    std::vector<common::Error> errors;
    if (ResultsConnection) {
        ++changeID_;
        StepsUpdateRequest request;
        request.ChangeOrder = changeID_;
        request.WorkflowRunBackendID = planID();
        if (!TimelineRecords.Value.empty()) request.WorkflowJobRunBackendID = TimelineRecords.Value.front().ID;
        for (std::size_t i = 1; i < TimelineRecords.Value.size(); ++i) {
            request.Steps.push_back(ConvertTimelineRecordToStep(TimelineRecords.Value[i]));
        }
        auto [ctx, cancel] = common::Context::WithTimeout(common::Context::Background(), kStepsUpdateDeadline);
        auto sent = UpdateWorkflowStepsAsync(*ResultsConnection, ctx, request);
        cancel();
        if (!sent) errors.push_back(sent.error());
    }
    if (!IsResults && Connection) {
        auto sent = protocol::UpdateTimeLine(*Connection, JobRequest->Timeline.ID, *JobRequest, TimelineRecords);
        if (!sent) errors.push_back(sent.error());
    }
    if (errors.empty()) return {};
    return common::Fail(common::Error::Join(errors));
}

}  // namespace skerrow::joblog
