/*
 * Routes the job's text into the classic job buffer, the results buffers and the live feed, and
 * turns record ends, full results blocks and the job's end into calls queued on calls_. log counts
 * lines per record and per job. uploadBlock and uploadJobBlob queue uploads whose completion
 * stores log references under referencesMu_. drain and sendTimeline copy those references onto
 * records that have no Log yet. Public operations hold loggersync_, and queued calls capture their
 * own copies of records and buffers, so they run without that lock.
 */
#include "joblog/job_logger.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/strings.h"
#include "joblog/live_lines.h"
#include "joblog/results_service.h"

namespace skerrow::joblog {

namespace {

// The results block uploads and the steps update each get a context that times out after these
// durations.
constexpr auto kBlockDeadline = std::chrono::seconds(300);
constexpr auto kStepsUpdateDeadline = std::chrono::seconds(60);

// Appends the text with every "\r\n" and lone "\r" made "\n".
void appendNormalized(std::string& out, std::string_view text) {
    // For "a\r\nb\rc" the loop appends "a\n" and skips two bytes, then appends "b\n" and skips
    // one, and the tail "c" follows, giving "a\nb\nc".
    for (auto end = text.find('\r'); end != std::string_view::npos; end = text.find('\r')) {
        out.append(text.substr(0, end));
        out.push_back('\n');
        // A "\r" at the very end skips only one byte, since end + 1 is then outside the text.
        text.remove_prefix(end + (end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1));
    }
    out.append(text);
}

}  // namespace

JobLogger::JobLogger(std::shared_ptr<const protocol::AgentJobRequestMessage> jobRequest,
                     std::shared_ptr<protocol::VssConnection> connection, std::string tempDirectory)
    : JobRequest(std::move(jobRequest)),
      Connection(std::move(connection)),
      tempDirectory_(std::move(tempDirectory)),
      jobBuffer_(tempDirectory_) {}

// Everything up to the last line feed goes to log in one call, joined with any pending text. With
// "x" pending and "ab\ncd" given, "xab" is logged and "cd" waits.
std::size_t JobLogger::Write(std::string_view bytes) {
    std::lock_guard lock(loggersync_);
    const auto size = bytes.size();
    if (auto lastFeed = bytes.rfind('\n'); lastFeed != std::string_view::npos) {
        // With nothing pending, the slice of the caller's bytes is logged without being copied.
        if (lineBuffer_.empty()) {
            log(bytes.substr(0, lastFeed));
        } else {
            lineBuffer_.append(bytes.substr(0, lastFeed));
            log(lineBuffer_);
            lineBuffer_.clear();
        }
        bytes.remove_prefix(lastFeed + 1);
    }
    lineBuffer_.append(bytes);
    // Pending text longer than kMaxPendingLine is logged piece by piece, each piece cut where
    // common::LineBreakPoint places the cut.
    while (lineBuffer_.size() > kMaxPendingLine) {
        auto cut = common::LineBreakPoint(lineBuffer_, kMaxPendingLine);
        log(std::string_view(lineBuffer_).substr(0, cut));
        lineBuffer_.erase(0, cut);
    }
    // This is the size of the input as given, because bytes has been narrowed above.
    return size;
}

void JobLogger::Log(std::string_view text) {
    std::lock_guard lock(loggersync_);
    log(text);
}

// In results-only mode the classic buffer is never written, but the results job buffer still is.
void JobLogger::appendToLogs(std::string_view text, bool current) {
    if (!IsResults) jobBuffer_.Append(text);
    if (ResultsConnection) resultsJobBuffer_.append(text);
    // Text logged without a current record is no record's.
    if (!current) currentStart_ = jobBuffer_.End();
    if (current && ResultsConnection) resultsCurrentBuffer_.append(text);
}

void JobLogger::log(std::string_view text) {
    // A currentLine_ of 0 means the record has logged nothing yet. Its first line sets it to 1,
    // marks the record's next results block as first, and marks the job's block as first too when
    // no job block has been sent.
    if (currentLine_ == 0) {
        currentLine_ = 1;
        firstBlock_ = true;
        if (!jobBlockSent_) firstJobBlock_ = true;
    }
    // Only one trailing CRLF is dropped, because the log always adds its own line feed after the
    // text.
    if (text.size() >= 2 && text.ends_with("\r\n")) text.remove_suffix(2);
    // The text as the logs keep it: line ends made line feeds, one after its
    // last line.
    std::string normalized;
    // A normalized copy is made only when the text holds a carriage return.
    if (text.find('\r') != std::string_view::npos) {
        appendNormalized(normalized, text);
        text = normalized;
    }
    // The text and its line feed reach the job logs even without a current record, but only a
    // current record gets live lines and counts.
    protocol::TimelineRecord* current = Current();
    appendToLogs(text, current != nullptr);
    appendToLogs("\n", current != nullptr);
    if (current == nullptr) return;

    auto count = CountLiveLines(text);
    if (Logger) (void)Logger->SendText(current->ID, currentLine_, count, text);
    currentLine_ += count;
    currentJobLine_ += count;

    // These calls are not final, so they upload only once a results buffer passes
    // kResultsBlockSize.
    uploadBlock(*current, false);
    uploadJobBlob(false);
}

protocol::TimelineRecord* JobLogger::Current() {
    // Both Count and the vector's size are checked, so a Count out of step with Value cannot index
    // past the end, and a negative cursor gives null.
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
    // The log is closed while currentStart_ and currentLine_ still describe the record that is
    // ending.
    uploadBlock(*current, true);

    ++CurrentRecord;
    // The next record's slice starts at the job buffer's current end, and a currentLine_ of 0 lets
    // its first line mark a first block again.
    currentStart_ = jobBuffer_.End();
    resultsCurrentBuffer_.clear();
    currentLine_ = 0;

    protocol::TimelineRecord* next = Current();
    if (next != nullptr && startNext) {
        next->Start();
        return next;
    }
    // When no record is started, because the timeline has ended or startNext is false, a timeline
    // update is queued instead.
    queueUpdate();
    return nullptr;
}

protocol::TimelineRecord* JobLogger::Append(protocol::TimelineRecord record) {
    std::lock_guard lock(loggersync_);
    auto& records = TimelineRecords.Value;
    // Order continues from the last record: a last Order of 7 gives 8. On an empty timeline the
    // record keeps its own Order.
    if (!records.empty()) record.Order = records.back().Order + 1;
    records.push_back(std::move(record));
    TimelineRecords.Count = static_cast<std::int64_t>(records.size());
    return &records.back();
}

protocol::TimelineRecord* JobLogger::Insert(protocol::TimelineRecord record) {
    std::lock_guard lock(loggersync_);
    auto& records = TimelineRecords.Value;
    // The cursor is clamped into the range 0 to size, so a cursor past the end appends and a
    // negative one inserts at the front. The returned pointer is into the vector, so a later
    // insert can invalidate it.
    auto at = static_cast<std::size_t>(std::clamp<std::int64_t>(CurrentRecord, 0, std::ssize(records)));
    auto inserted = records.insert(records.begin() + static_cast<std::ptrdiff_t>(at), std::move(record));
    TimelineRecords.Count = static_cast<std::int64_t>(records.size());
    return &*inserted;
}

common::Status JobLogger::Update() {
    std::lock_guard lock(loggersync_);
    // Draining first puts the references of uploads queued earlier onto the records before they
    // are sent.
    drain();
    return sendTimeline(TimelineRecords);
}

void JobLogger::QueueUpdate() {
    std::lock_guard lock(loggersync_);
    queueUpdate();
}

void JobLogger::Finish() {
    std::lock_guard lock(loggersync_);
    // The final job log upload is queued before the drain, so Finish returns only after that
    // upload has been made.
    uploadJobBlob(true);
    drain();
}

void JobLogger::Drain() {
    std::lock_guard lock(loggersync_);
    drain();
}

void JobLogger::drain() {
    // Only records without a Log take a stored reference, so a reference already set is never
    // replaced.
    calls_.Drain();
    std::lock_guard lock(referencesMu_);
    for (auto& record : TimelineRecords.Value) {
        if (auto found = references_.find(record.ID); found != references_.end() && !record.Log) {
            record.Log = found->second;
        }
    }
}

void JobLogger::setLogReference(const std::string& recordID, int logID) {
    std::lock_guard lock(referencesMu_);
    // A later upload for the same record overwrites the stored reference, and the reference's
    // second member is left as std::nullopt.
    references_[recordID] = protocol::TaskLogReference{logID, std::nullopt};
}

std::int64_t JobLogger::CurrentLine() const {
    std::lock_guard lock(loggersync_);
    return currentLine_;
}

std::int64_t JobLogger::CurrentJobLine() const {
    std::lock_guard lock(loggersync_);
    return currentJobLine_;
}

// This is empty when the request carries no plan.
std::string JobLogger::planID() const { return JobRequest->Plan ? JobRequest->Plan->PlanID : std::string(); }

namespace {

// A log's upload, streamed from its buffer or slice (memory and temporary
// file).
template <class Text>
protocol::RequestBody uploadBody(const std::shared_ptr<const Text>& text) {
    // The lambda holds a share of the text, so the text lives as long as the body's factory, and
    // each call of the factory makes a fresh reader.
    return protocol::RequestBody::Stream([text] { return text->NewReader(); }, text->Size());
}

// The buffer's text, handed over; the buffer is left empty.
std::shared_ptr<const LogBuffer> takeBuffer(LogBuffer& buffer, const std::string& tempDirectory) {
    // std::exchange leaves a fresh buffer for the same directory, so logging continues into an
    // empty buffer while the old one is uploaded.
    return std::make_shared<const LogBuffer>(std::exchange(buffer, LogBuffer(tempDirectory)));
}

}  // namespace

void JobLogger::uploadBlock(protocol::TimelineRecord& record, bool final) {
    // The classic record log is queued only at the record's end, and only when text was logged
    // past currentStart_. The slice's memory size is what counts against the queue's bound.
    if (final && !IsResults && jobBuffer_.End() > currentStart_ && Connection) {
        auto slice = std::make_shared<const LogSlice>(jobBuffer_.Slice(currentStart_));
        auto bytes = slice->MemorySize();
        calls_.Push(
            [this, connection = Connection, recordID = record.ID, slice] {
                auto id = protocol::UploadLogFile(*connection, JobRequest->Timeline.ID, *JobRequest, uploadBody(slice));
                // A failed upload stores no reference, so the record is later sent without a Log.
                if (id) setLogReference(recordID, *id);
            },
            "", bytes);
    }
    // A record without a line has no blob to seal; its empty log is not sent.
    bool hasLog = currentLine_ > 0;
    // The results step log goes at the record's end, or earlier once its buffer passes
    // kResultsBlockSize. The buffer is moved into the call and left empty, and clearing
    // firstBlock_ afterwards marks only the record's first block as first.
    if (ResultsConnection && hasLog && (final || resultsCurrentBuffer_.size() > kResultsBlockSize)) {
        auto bytes = resultsCurrentBuffer_.size();
        calls_.Push(
            [results = ResultsConnection, plan = planID(), jobID = JobRequest->JobID, stepID = record.ID,
             block = std::exchange(resultsCurrentBuffer_, std::string()), first = firstBlock_, final,
             lines = currentLine_] {
                // Each upload gets its own kBlockDeadline context, cancelled once the call
                // returns; the upload's result is dropped.
                auto [ctx, cancel] = common::Context::WithTimeout(common::Context::Background(), kBlockDeadline);
                (void)UploadResultsStepLogAsync(*results, ctx, plan, jobID, stepID, block, std::ssize(block), first,
                                                final, lines);
                cancel();
            },
            "", bytes);
        firstBlock_ = false;
    }
}

void JobLogger::uploadJobBlob(bool final) {
    // The job blob is queued only at the job's end and only when records exist, because its
    // reference is stored under the first record's ID.
    if (final && !IsResults && !jobBuffer_.Empty() && !TimelineRecords.Value.empty() && Connection) {
        // The timeline goes up again once the job record names its log.
        auto bytes = jobBuffer_.MemorySize();
        calls_.Push(
            [this, connection = Connection, records = TimelineRecords,
             buffer = takeBuffer(jobBuffer_, tempDirectory_)] {
                auto id = protocol::UploadLogFile(*connection, JobRequest->Timeline.ID, *JobRequest,
                                                  uploadBody(buffer));
                if (!id) return;
                // The copy taken when the call was queued has no Log for the job record, so it is
                // sent again after the reference is stored, and sendTimeline fills that Log in.
                setLogReference(records.Value.front().ID, *id);
                (void)sendTimeline(records);
            },
            "", bytes);
        // takeBuffer left the job buffer empty, so 0 is its end.
        currentStart_ = 0;  // the job log starts anew
    }
    // Likewise a job that logged nothing sends no job log.
    bool hasLog = firstJobBlock_ || jobBlockSent_;
    if (ResultsConnection && hasLog && (final || resultsJobBuffer_.size() > kResultsBlockSize)) {
        auto bytes = resultsJobBuffer_.size();
        calls_.Push(
            [results = ResultsConnection, plan = planID(), jobID = JobRequest->JobID,
             block = std::exchange(resultsJobBuffer_, std::string()), first = firstJobBlock_, final,
             lines = currentJobLine_] {
                auto [ctx, cancel] = common::Context::WithTimeout(common::Context::Background(), kBlockDeadline);
                (void)UploadResultsJobLogAsync(*results, ctx, plan, jobID, block, std::ssize(block), first, final,
                                               lines);
                cancel();
            },
            "", bytes);
        firstJobBlock_ = false;
        jobBlockSent_ = true;
    }
}

void JobLogger::queueUpdate() {
    // Kind "timeline" lets this update replace a queued update that has not started; the newer one
    // carries every record anyway.
    calls_.Push([this, records = TimelineRecords]() mutable { (void)sendTimeline(std::move(records)); }, "timeline");
}

common::Status JobLogger::sendTimeline(protocol::TimelineRecordWrapper records) {
    {
        std::lock_guard lock(referencesMu_);
        for (auto& record : records.Value) {
            if (auto found = references_.find(record.ID); found != references_.end() && !record.Log) {
                record.Log = found->second;
            }
        }
    }
    std::vector<common::Error> errors;
    if (ResultsConnection) {
        StepsUpdateRequest request;
        // changeID_ rises with every results steps update, giving each update a larger ChangeOrder
        // than the one before.
        request.ChangeOrder = ++changeID_;
        request.WorkflowRunBackendID = planID();
        if (!records.Value.empty()) request.WorkflowJobRunBackendID = records.Value.front().ID;
        // Record 0 stands for the job and supplies WorkflowJobRunBackendID; only records from
        // index 1 on become steps.
        for (std::size_t i = 1; i < records.Value.size(); ++i) {
            request.Steps.push_back(ConvertTimelineRecordToStep(records.Value[i]));
        }
        auto [ctx, cancel] = common::Context::WithTimeout(common::Context::Background(), kStepsUpdateDeadline);
        auto sent = UpdateWorkflowStepsAsync(*ResultsConnection, ctx, request);
        cancel();
        // Both paths are tried even when the first one fails, and each path's error is collected.
        if (!sent) errors.push_back(sent.error());
    }
    if (!IsResults && Connection) {
        auto sent = protocol::UpdateTimeLine(*Connection, JobRequest->Timeline.ID, *JobRequest, records);
        if (!sent) errors.push_back(sent.error());
    }
    if (errors.empty()) return {};
    return common::Fail(common::Error::Join(errors));
}

}  // namespace skerrow::joblog
