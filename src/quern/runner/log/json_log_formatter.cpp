/*
 * Turns log entries into single-line JSON objects. Format splits a batch of step output into its
 * lines and gives each line its own object through formatLine. formatLine writes the three
 * standard keys and then the entry's fields, converted by toJSON.
 */
#include "quern/runner/log/json_log_formatter.h"

#include <type_traits>

#include <boost/json.hpp>

#include "common/time_format.h"
#include "quern/runner/log/raw_output.h"

namespace quern::runner {

namespace {

boost::json::value toJSON(const common::log::FieldValue& value) {
    return std::visit(
        [](const auto& held) -> boost::json::value {
            using T = std::decay_t<decltype(held)>;
            // An empty field value becomes JSON null, and lists and maps become arrays and objects
            // of their text items. Any other held type is passed to boost::json as it is.
            if constexpr (std::is_same_v<T, std::monostate>) {
                return nullptr;
            } else if constexpr (std::is_same_v<T, common::log::FieldValue::List>) {
                boost::json::array array;
                for (const auto& item : held) array.emplace_back(item);
                return array;
            } else if constexpr (std::is_same_v<T, common::log::FieldValue::Map>) {
                boost::json::object object;
                for (const auto& [key, item] : held) object[key] = item;
                return object;
            } else {
                return boost::json::value(held);
            }
        },
        value.Value());
}

}  // namespace

std::string JSONFormatter::Format(const common::log::Entry& entry) {
    if (IsRawOutput(entry)) {
        // One object per line of output.
        std::string lines;
        // Each line keeps its line feed, so its "msg" ends in an escaped newline. An empty message
        // yields no object, only an empty string.
        ForEachOutputLine(entry.message, [&](std::string_view line) { lines += formatLine(entry, line); });
        return lines;
    }
    return formatLine(entry, entry.message);
}

std::string JSONFormatter::formatLine(const common::log::Entry& entry, std::string_view message) const {
    boost::json::object object;
    object["level"] = common::log::LevelName(entry.level);
    object["msg"] = message;
    object["time"] = common::FormatTimeMillis(entry.time);
    for (const auto& field : entry.fields) {
        // A field named "level", "msg" or "time" is skipped. When two fields share a key, only the
        // first is written.
        if (!object.contains(field.key)) object[field.key] = toJSON(field.value);
    }
    auto line = boost::json::serialize(object);
    line += '\n';
    return line;
}

}  // namespace quern::runner
