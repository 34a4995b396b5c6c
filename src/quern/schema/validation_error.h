// What schema validation reports: problems with the position of the YAML
// node they concern, each once, at the innermost node that is wrong.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/yaml_node.h"

namespace quern::schema {

enum class ValidationKind {
    General = 0,
    UnknownProperty = 2,  // a key the mapping does not have
    WrongKind = 3,        // a value of a kind or text the place does not take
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

    // "Line: 3 Column 7: Unexpected value 'foo'".
    std::string Error() const;
};

struct ValidationErrorCollection {
    std::vector<ValidationError> Errors;

    void AddError(ValidationKind kind, Position location, std::string message);
    // Adds every error of other.
    void Append(ValidationErrorCollection other);
    bool Empty() const { return Errors.empty(); }
    // Each error's text, one per line (no line feed after the last).
    std::string Error() const;
};

// Why a check failed: the problems found.
using Failure = ValidationErrorCollection;
using CheckStatus = std::expected<void, Failure>;

std::string FailureText(const Failure& failure);
common::Error ToError(const Failure& failure);

}  // namespace quern::schema
