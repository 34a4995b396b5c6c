/*
 * Builds error values and answers questions about them. Wrap prefixes a context and keeps the
 * cause, and Join concatenates messages and keeps every part. Kind and Is then search these links,
 * so a kind set deep inside survives wrapping.
 */
#include "common/error.h"

#include <fmt/format.h>

namespace common {

Error::Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

Error Error::Wrap(std::string_view context, const Error& cause) {
    Error e(fmt::format("{}: {}", context, cause.message_));
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
}

Error Error::Join(const std::vector<Error>& errors) {
    Error e;
    for (const auto& err : errors) {
        // The line feed goes only between messages, so two errors "a" and "b" give "a\nb" with no
        // trailing separator.
        if (!e.message_.empty()) e.message_ += '\n';
        e.message_ += err.message_;
    }
    e.joined_ = errors;
    return e;
}

Error Error::Cancelled() { return Error("context canceled", ErrorKind::Cancelled); }
Error Error::DeadlineExceeded() { return Error("context deadline exceeded", ErrorKind::DeadlineExceeded); }
Error Error::EndOfData() { return Error("EOF", ErrorKind::EndOfData); }

ErrorKind Error::Kind() const {
    if (kind_ != ErrorKind::Other) return kind_;
    // Kind follows only the cause chain, not joined errors; Is searches both.
    if (cause_) return cause_->Kind();
    return ErrorKind::Other;
}

bool Error::Is(ErrorKind kind) const {
    // Searches depth first: this error, then its cause chain, then each joined error in order.
    if (kind_ == kind) return true;
    if (cause_ && cause_->Is(kind)) return true;
    for (const auto& e : joined_) {
        if (e.Is(kind)) return true;
    }
    return false;
}

}  // namespace common

auto fmt::formatter<common::Error>::format(const common::Error& e, format_context& ctx) const
    -> format_context::iterator {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
}
