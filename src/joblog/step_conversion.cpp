/*
 * Turns a timeline record into a Step by copying its id, order and name, mapping its state and
 * result strings to integer codes, and rewriting its start and finish times. ConvertTimestamp
 * parses an RFC 3339 text and writes it again with millisecond precision in its own zone. A "Z"
 * time stays UTC. Any other time is shifted by its offset and carries its original "+hh:mm" or
 * "-hh:mm" suffix. Missing, empty or unparsable times become an empty string.
 */
#include <chrono>
#include <cstddef>

#include "common/time_format.h"
#include "joblog/results_service.h"

namespace skerrow::joblog {

namespace {

// Any state other than these three gives 0.
int stepStatus(std::string_view state) {
    if (state == protocol::kRecordInProgress) return 1;
    if (state == protocol::kRecordPending) return 2;
    if (state == protocol::kRecordCompleted) return 3;
    return 0;
}

// No result, or one not listed, gives 0; the codes are not consecutive, so skipped is 7.
int stepConclusion(const std::optional<std::string>& result) {
    if (!result) return 0;
    if (*result == protocol::kResultSucceeded) return 2;
    if (*result == protocol::kResultFailed) return 3;
    if (*result == protocol::kResultCanceled) return 4;
    if (*result == protocol::kResultSkipped) return 7;
    return 0;
}

// The zone of an RFC 3339 time: "Z", or "+hh:mm"/"-hh:mm" with its offset.
// Also checks that the fraction has at most seven digits.
bool zoneOf(std::string_view text, std::string_view& zone, std::chrono::minutes& offset) {
    // The search starts at 19, just past "YYYY-MM-DDTHH:MM:SS", so a dot there opens the fraction.
    std::size_t dot = text.find('.', 19);
    if (text.size() < 20) return false;
    if (text.back() == 'Z' || text.back() == 'z') {
        zone = "Z";
        offset = std::chrono::minutes(0);
    } else {
        // An offset zone needs 19 characters plus 6 for "+hh:mm", so 25 at least.
        if (text.size() < 25) return false;
        zone = text.substr(text.size() - 6);
        int hours = (zone[1] - '0') * 10 + (zone[2] - '0');
        int minutes = (zone[4] - '0') * 10 + (zone[5] - '0');
        offset = std::chrono::minutes(hours * 60 + minutes);
        if (zone[0] == '-') offset = -offset;
    }
    // Fraction digits are the characters between the dot and the zone: a "Z" time of length 28
    // with the dot at 19 has 28 - 1 - 19 - 1 = 7 digits and passes, while one more digit gives 8
    // and is rejected.
    if (dot != std::string_view::npos && text.size() - zone.size() - dot - 1 > 7) return false;
    return true;
}

}  // namespace

std::string ConvertTimestamp(const std::optional<std::string>& text) {
    if (!text || text->empty()) return "";
    auto time = common::ParseRFC3339(*text);
    std::string_view zone;
    std::chrono::minutes offset{};
    if (!time || !zoneOf(*text, zone, offset)) return "";
    if (zone == "Z") return common::FormatTimeMillis(*time);
    // The local time of the original zone, written with that zone's offset.
    std::string local = common::FormatTimeMillis(*time + offset);
    // Drops the formatter's last character so the original zone text takes its place; for 10:00
    // UTC with "+02:00" the result reads 12:00 followed by "+02:00".
    local.pop_back();
    return local + std::string(zone);
}

Step ConvertTimelineRecordToStep(const protocol::TimelineRecord& record) {
    Step step;
    step.ExternalID = record.ID;
    // The step number is the record's order.
    step.Number = record.Order;
    step.Name = record.Name;
    step.Status = stepStatus(record.State);
    step.StartedAt = ConvertTimestamp(record.StartTime);
    step.CompletedAt = ConvertTimestamp(record.FinishTime);
    step.Conclusion = stepConclusion(record.Result);
    return step;
}

}  // namespace skerrow::joblog
