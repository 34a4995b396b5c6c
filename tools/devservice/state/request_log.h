// Every request the service answered, in the order they arrived, with the
// credentials masked: what tests read back to see what the runner sent.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/json_fields.h"
#include "devservice/server/http_message.h"

namespace skerrow::devservice {

struct RecordedHeader {
    std::string Name;
    std::string Value;

    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"name", &RecordedHeader::Name}, Field{"value", &RecordedHeader::Value});
    }
};

struct RecordedRequest {
    std::uint64_t Seq = 0;  // 1 for the first request
    std::string Method;
    std::string Path;                     // as sent, percent-encoded
    std::string Query;                    // as sent, without "?"
    std::vector<RecordedHeader> Headers;  // credentials as "***"
    std::uint64_t BodySize = 0;
    int Status = 0;  // 0 until answered

    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"seq", &RecordedRequest::Seq}, Field{"method", &RecordedRequest::Method},
                               Field{"path", &RecordedRequest::Path}, Field{"query", &RecordedRequest::Query},
                               Field{"headers", &RecordedRequest::Headers},
                               Field{"body_size", &RecordedRequest::BodySize},
                               Field{"status", &RecordedRequest::Status});
    }
};

// The newest requests kept; older ones are dropped.
inline constexpr std::size_t kMaxRecordedRequests = 10000;

// Safe to use from any thread.
class RequestLog {
public:
    // Records the request; gives its sequence number.
    std::uint64_t Record(const Request& request);
    void SetStatus(std::uint64_t seq, int status);
    // The kept requests with a sequence number above seq, oldest first.
    std::vector<RecordedRequest> Since(std::uint64_t seq) const;

private:
    mutable std::mutex mu_;
    std::deque<RecordedRequest> requests_;  // guarded by mu_
    std::uint64_t last_ = 0;                // guarded by mu_
};

}  // namespace skerrow::devservice
