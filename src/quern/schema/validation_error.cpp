/*
 * Formats collected validation problems as text, one "Line: L Column C: message" line per problem,
 * and gathers them in insertion order.
 */
#include "quern/schema/validation_error.h"

#include <algorithm>
#include <iterator>

#include <fmt/core.h>

namespace quern::schema {

std::string ValidationError::Error() const {
    return fmt::format("Line: {} Column {}: {}", Location.Line, Location.Column, Message);
}

void ValidationErrorCollection::AddError(ValidationKind kind, Position location, std::string message) {
    Errors.push_back(ValidationError{kind, location, std::move(message)});
}

void ValidationErrorCollection::Append(ValidationErrorCollection other) {
    // Moves other's errors to the end, keeping their order.
    std::ranges::move(other.Errors, std::back_inserter(Errors));
}

std::string ValidationErrorCollection::Error() const {
    std::string out;
    for (const auto& error : Errors) {
        // A newline goes between errors only, so an empty collection yields an empty string.
        if (!out.empty()) out.push_back('\n');
        out += error.Error();
    }
    return out;
}

std::string FailureText(const Failure& failure) { return failure.Error(); }

common::Error ToError(const Failure& failure) { return common::Error(FailureText(failure)); }

}  // namespace quern::schema
