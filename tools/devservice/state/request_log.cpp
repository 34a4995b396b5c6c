/*
 * Copies each request with credential header values masked, numbers it one above the last under
 * one mutex and keeps only the newest kMaxRecordedRequests, so its status can be set later by that
 * number and later records read back.
 */
#include "devservice/state/request_log.h"

#include "common/strings.h"

namespace skerrow::devservice {

namespace {

bool holdsCredential(std::string_view header) {
    return common::EqualFold(header, "Authorization") || common::EqualFold(header, "Proxy-Authorization") ||
           common::EqualFold(header, "Cookie");
}

}  // namespace

std::uint64_t RequestLog::Record(const Request& request) {
    RecordedRequest record;
    record.Method = request.method;
    record.Path = request.path;
    record.Query = request.rawQuery;
    record.BodySize = request.body.size();
    for (const auto& [name, value] : request.headers) {
        record.Headers.push_back(RecordedHeader{name, holdsCredential(name) ? "***" : value});
    }
    const std::lock_guard lock(mu_);
    record.Seq = ++last_;
    requests_.push_back(std::move(record));
    if (requests_.size() > kMaxRecordedRequests) requests_.pop_front();
    return last_;
}

void RequestLog::SetStatus(std::uint64_t seq, int status) {
    const std::lock_guard lock(mu_);
    // Kept numbers are consecutive from the front, so the record sits at seq minus the front's
    // number: front 5, seq 8 gives index 3; numbers already dropped or never given are ignored.
    if (requests_.empty() || seq < requests_.front().Seq || seq > last_) return;
    requests_[seq - requests_.front().Seq].Status = status;
}

std::vector<RecordedRequest> RequestLog::Since(std::uint64_t seq) const {
    const std::lock_guard lock(mu_);
    std::vector<RecordedRequest> found;
    for (const auto& request : requests_) {
        if (request.Seq > seq) found.push_back(request);
    }
    return found;
}

}  // namespace skerrow::devservice
