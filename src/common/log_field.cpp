/*
 * Renders a field value as text by visiting its variant with one overload per alternative. Floats,
 * lists and maps go through FormatFloat, FormatList and FormatMap.
 */
#include "common/log_field.h"

#include <fmt/core.h>

#include "common/strings.h"

namespace common::log {

std::string FieldValue::String() const {
    struct Render {
        std::string operator()(std::monostate) const { return "<nil>"; }
        std::string operator()(bool value) const { return value ? "true" : "false"; }
        std::string operator()(int64_t value) const { return fmt::format("{}", value); }
        std::string operator()(uint64_t value) const { return fmt::format("{}", value); }
        std::string operator()(double value) const { return FormatFloat(value); }
        // Strings come back unquoted; any quoting is left to the formatter.
        std::string operator()(const std::string& value) const { return value; }
        std::string operator()(const List& value) const { return FormatList(value); }
        std::string operator()(const Map& value) const { return FormatMap(value); }
    };
    return std::visit(Render{}, value_);
}

}  // namespace common::log
