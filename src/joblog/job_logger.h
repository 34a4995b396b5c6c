// The job's timeline, its cursor and its logs: every line a job writes goes
// through here into the current record's log, the job log and the live feed,
// and leaves for the service by the classic timeline and log calls, the
// results service, or both.
//
// The calls to the service are made by one background task (CallQueue), in
// the order the logger queues them: a step's lines and its moves along the
// timeline never wait for the network. A timeline update sends the records
// as they were when it was queued, with the log references of the uploads
// made before it; an update queued right behind another takes its place.
// Finish, Update and Drain wait until the queue has made every call.
//
// Thread safety: every operation is atomic with respect to the others (one
// lock, taken once for each batch of lines Write is given); Write joins
// partial lines of concurrent writers in arrival order. The public fields
// are the logger's configuration and timeline: set the configuration before
// the first line; records (TimelineRecords, Current()) are changed between
// operations by the one task that drives the job (the worker or the log
// bridge). A pointer from Current() stays valid until the next Append or
// Insert. A record's Log is set when the queue has uploaded its log and has
// been drained.
//
// The connections are shared with the worker context; the live logger is
// shared with whoever closes it at the end of the job.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.h"
#include "joblog/call_queue.h"
#include "joblog/live_logger.h"
#include "joblog/log_buffer.h"
#include "protocol/job_request_message.h"
#include "protocol/timeline_calls.h"
#include "protocol/timeline_record.h"
#include "protocol/vss_connection.h"

namespace skerrow::joblog {

// A results block is sent once a buffer holds more than this many bytes.
inline constexpr std::size_t kResultsBlockSize = 2 * 1024 * 1024;
// The longest text that waits for its line feed in Write.
inline constexpr std::size_t kMaxPendingLine = 64 * 1024;

class JobLogger {
public:
    // tempDirectory: where long classic logs wait for their upload ("" for
    // the system's temporary directory).
    JobLogger(std::shared_ptr<const protocol::AgentJobRequestMessage> jobRequest,
              std::shared_ptr<protocol::VssConnection> connection, std::string tempDirectory = "");
    JobLogger(const JobLogger&) = delete;
    JobLogger& operator=(const JobLogger&) = delete;

    std::shared_ptr<const protocol::AgentJobRequestMessage> JobRequest;
    // The classic calls; unused in results-only mode.
    std::shared_ptr<protocol::VssConnection> Connection;
    // The results service; null when the job names none.
    std::shared_ptr<protocol::VssConnection> ResultsConnection;
    protocol::TimelineRecordWrapper TimelineRecords;
    // Index of the current record in TimelineRecords.Value.
    std::int64_t CurrentRecord = 0;
    // The live feed; null for none.
    std::shared_ptr<LiveLogger> Logger;
    // Results-only mode: no classic timeline or log call is made.
    bool IsResults = false;

    // Byte-stream entry: whole lines are logged, the text after the last line
    // feed waits for the next call; past kMaxPendingLine bytes its start is
    // logged as a line of its own (broken where common::LineBreakPoint
    // says). Always takes every byte.
    std::size_t Write(std::string_view bytes);
    // Logs one or more lines into the current record and the job log.
    void Log(std::string_view text);

    // The current record, or null when the cursor has passed the last one.
    protocol::TimelineRecord* Current();
    // MoveNextExt(true).
    protocol::TimelineRecord* MoveNext();
    // Closes the current record's log and moves on one record; gives the new
    // current record when startNext started it, else null (and the timeline
    // has been sent).
    protocol::TimelineRecord* MoveNextExt(bool startNext);
    // Adds a record at the end, ordered after the last one.
    protocol::TimelineRecord* Append(protocol::TimelineRecord record);
    // Inserts a record at the cursor; it becomes the current record.
    protocol::TimelineRecord* Insert(protocol::TimelineRecord record);
    // Waits for the queued calls, then sends the whole timeline on every
    // path; the errors of all paths joined.
    common::Status Update();
    // Queues an update of the whole timeline and returns at once.
    void QueueUpdate();
    // Uploads the job log as complete and waits until every queued call has
    // been made. The live logger is not closed here.
    void Finish();
    // Waits until every queued call has been made; records then carry the
    // references of the logs uploaded for them.
    void Drain();

    // Counters of the current record and the job (for tests and the bridge).
    std::int64_t CurrentLine() const;
    std::int64_t CurrentJobLine() const;

private:
    void log(std::string_view text);
    void appendToLogs(std::string_view text, bool current);
    void uploadBlock(protocol::TimelineRecord& record, bool final);
    void uploadJobBlob(bool final);
    void queueUpdate();
    void drain();
    // Sends the records on every path (on the queue's task, or after a
    // drain).
    common::Status sendTimeline(protocol::TimelineRecordWrapper records);
    void setLogReference(const std::string& recordID, int logID);
    std::string planID() const;

    mutable std::mutex loggersync_;
    std::string lineBuffer_;

    std::string tempDirectory_;
    std::int64_t currentLine_ = 0;
    std::int64_t currentJobLine_ = 0;
    // The classic job log, handed to the queue when the job ends; the current
    // record's log is its text from currentStart_ on, sliced off when the
    // record ends.
    LogBuffer jobBuffer_;
    std::size_t currentStart_ = 0;
    std::string resultsJobBuffer_;
    std::string resultsCurrentBuffer_;
    bool firstBlock_ = false;
    bool firstJobBlock_ = false;
    bool jobBlockSent_ = false;

    // Made by the queue's task (and by Update after a drain).
    std::atomic<std::int64_t> changeID_ = 0;
    std::mutex referencesMu_;
    std::map<std::string, protocol::TaskLogReference> references_;  // guarded by referencesMu_; by record ID

    // Last, so that its calls are made before the members they use go.
    CallQueue calls_;
};

}  // namespace skerrow::joblog
