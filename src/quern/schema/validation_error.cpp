#include "quern/schema/validation_error.h"

#include <fmt/format.h>

namespace quern::schema {
namespace {

// Two blanks before every line of text; each line ends with a line feed.
std::string indent(const std::string& text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.append("  ").append(text, start, end - start);
        out.push_back('\n');
        start = end + 1;
    }
    return out;
}

}  // namespace

std::string ValidationError::Error() const {
    return fmt::format("Line: {} Column {}: {}", Location.Line, Location.Column, Message);
}

void ValidationErrorCollection::AddError(ValidationKind kind, Position location, std::string message) {
    Errors.push_back(ValidationError{kind, location, std::move(message)});
}

std::string ValidationErrorCollection::Error() const {
    std::string out;
    bool first = true;
    auto separate = [&] {
        if (!first) out.push_back('\n');
        first = false;
    };
    for (const auto& error : Errors) {
        separate();
        out += error.Error();
    }
    for (const auto& collection : Collections) {
        separate();
        out += indent(collection.Error());
    }
    return out;
}

std::string FailureText(const Failure& failure) {
    if (const auto* collection = std::get_if<ValidationErrorCollection>(&failure)) return collection->Error();
    return std::get<common::Error>(failure).Message();
}

common::Error ToError(const Failure& failure) {
    if (const auto* error = std::get_if<common::Error>(&failure)) return *error;
    return common::Error(FailureText(failure));
}

}  // namespace quern::schema
