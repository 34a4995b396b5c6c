// Errors are values: a message, an optional kept cause, a kind for the few
// cases callers test, and joins of several errors.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace common {

// The kinds callers decide on. Everything else is `Other`.
enum class ErrorKind {
    Other,
    Cancelled,         // the context was cancelled
    DeadlineExceeded,  // the context's deadline passed
    EndOfData,         // no (more) data: an empty poll, end of a stream
    NotExist,          // a file or resource does not exist
};

class Error {
public:
    Error() = default;
    explicit Error(std::string message, ErrorKind kind = ErrorKind::Other);

    // "<context>: <cause>"; the cause stays attached so Is() sees its kind.
    static Error Wrap(std::string_view context, const Error& cause);
    // The messages of all errors joined with a line feed; Is() looks into each.
    static Error Join(const std::vector<Error>& errors);

    static Error Cancelled();
    static Error DeadlineExceeded();
    static Error EndOfData();

    // The whole text, causes included.
    const std::string& Message() const { return message_; }
    // The kind of this error, or else of the nearest cause that has one.
    ErrorKind Kind() const;
    bool Is(ErrorKind kind) const;
    bool Contains(std::string_view text) const { return message_.find(text) != std::string::npos; }
    // The error this one wraps, or nullptr.
    const Error* Cause() const { return cause_.get(); }

private:
    std::string message_;
    ErrorKind kind_ = ErrorKind::Other;
    std::shared_ptr<const Error> cause_;
    std::vector<Error> joined_;
};

// A value or the error that kept it from being made. Dropping one does not
// compile: handle the error, or write (void) where ignoring it is meant.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;
    using std::expected<T, Error>::operator=;
};

// Success, or the error that stopped the work.
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> Fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }

// Formats a message with {fmt} syntax into a new error.
template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
    return Error(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace common

// Errors format as their message: fmt::format("{}", err). (The formatting
// itself lives in error.cpp, so that this header needs only fmt/core.h.)
template <>
struct fmt::formatter<common::Error> : fmt::formatter<std::string_view> {
    auto format(const common::Error& e, format_context& ctx) const -> format_context::iterator;
};
