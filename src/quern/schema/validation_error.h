// What schema validation reports: errors with the position of the YAML node
// they concern, grouped in collections that follow the document's structure.
#pragma once

#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "common/error.h"
#include "common/yaml_node.h"

namespace quern::schema {

enum class ValidationKind {
    General = 0,
    UnknownProperty = 2,
    WrongKind = 3,
    MissingProperty = 4,
};

struct Position {
    int Line = 0;
    int Column = 0;

    static Position Of(const common::yaml::Node& node) { return {node.Line, node.Column}; }
    bool operator==(const Position&) const = default;
};

struct ValidationError {
    ValidationKind Kind = ValidationKind::General;
    Position Location;
    std::string Message;

    // "Line: 3 Column 7: unknown property foo".
    std::string Error() const;
};

struct ValidationErrorCollection {
    std::vector<ValidationError> Errors;
    std::vector<ValidationErrorCollection> Collections;

    void AddError(ValidationKind kind, Position location, std::string message);
    bool Empty() const { return Errors.empty() && Collections.empty(); }
    // Each error's text, then each nested collection's text indented by two
    // blanks (every line ended by a line feed); a line feed between items.
    std::string Error() const;
};

// Why a check failed: validation errors, or a plain error (a scalar that does
// not decode, an unsupported definition) that the caller places.
using Failure = std::variant<ValidationErrorCollection, common::Error>;
using CheckStatus = std::expected<void, Failure>;

std::string FailureText(const Failure& failure);
common::Error ToError(const Failure& failure);

}  // namespace quern::schema
