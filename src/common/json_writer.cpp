/*
 * Implements TextWriter, which appends JSON text to a string buffer as values arrive. Every scalar
 * and every Begin call first goes through beforeValue. It reads a stack of per-container flags to
 * decide whether to add a comma and, when indenting, a line break. Key does that separation
 * itself, then sets afterKey_ so the next value skips it. end pops the stack and breaks the line
 * before the closing bracket only when the container got items, so empty ones stay [] and {}. Take
 * hands back the text and resets all state.
 */
#include "common/json_writer.h"

#include <cmath>
#include <iterator>

#include <fmt/core.h>

#include "common/utf8.h"

namespace common::json {

namespace {

// Appends s as a JSON string; bytes that are not UTF-8 become U+FFFD.
void appendString(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        // A run of printable ASCII that needs no escape goes in one piece.
        auto plain = i;
        // The run stops at control bytes, DEL, quotes, backslashes and any byte of 0x80 or above,
        // whether char is signed or not; those take the per-byte paths below.
        while (plain < s.size() && s[plain] >= 0x20 && s[plain] < 0x7F && s[plain] != '"' && s[plain] != '\\') {
            ++plain;
        }
        if (plain > i) {
            out.append(s.substr(i, plain - i));
            i = plain;
            continue;
        }
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) out += fmt::format("\\u{:04x}", c);
                else out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        auto rune = DecodeUtf8(s, i);
        // Here one U+FFFD replaces only the current byte and decoding resumes at the next one.
        if (rune.code >= kInvalidUtf8) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(s.substr(i, rune.length));
        i += rune.length;
    }
    out += '"';
}

}  // namespace

void TextWriter::newline(std::size_t level) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(indent_) * level, ' ');
}

void TextWriter::beforeValue() {
    // A value right after Key already got its comma and line break from Key, so only the flag is
    // cleared.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    // At top level there is nothing to separate from.
    if (hasItems_.empty()) return;
    if (hasItems_.back()) out_ += ',';
    hasItems_.back() = true;
    // The depth is the number of open containers, e.g. an item of an array inside an object is
    // indented at level 2.
    if (indent_ > 0) newline(hasItems_.size());
}

void TextWriter::end(char close) {
    bool hadItems = hasItems_.back();
    hasItems_.pop_back();
    // After the pop the size is the parent's depth, so the closing bracket lines up with the line
    // that opened it.
    if (indent_ > 0 && hadItems) newline(hasItems_.size());
    out_ += close;
}

void TextWriter::Null() {
    // This is read before beforeValue, while the stack is still empty only for a top-level value;
    // a null inside a container sets the flag to false.
    wroteNull_ = hasItems_.empty();
    beforeValue();
    out_ += "null";
}

void TextWriter::Bool(bool value) {
    beforeValue();
    out_ += value ? "true" : "false";
}

void TextWriter::Int64(std::int64_t value) {
    beforeValue();
    fmt::format_to(std::back_inserter(out_), "{}", value);
}

void TextWriter::Uint64(std::uint64_t value) {
    beforeValue();
    fmt::format_to(std::back_inserter(out_), "{}", value);
}

void TextWriter::Double(double value) {
    beforeValue();
    if (!std::isfinite(value)) {
        out_ += "null";
        return;
    }
    fmt::format_to(std::back_inserter(out_), "{}", value);
}

void TextWriter::String(std::string_view value) {
    beforeValue();
    appendString(out_, value);
}

void TextWriter::BeginArray() {
    beforeValue();
    out_ += '[';
    hasItems_.push_back(false);
}

void TextWriter::EndArray() { end(']'); }

void TextWriter::BeginObject() {
    beforeValue();
    out_ += '{';
    hasItems_.push_back(false);
}

void TextWriter::Key(std::string_view key) {
    if (hasItems_.back()) out_ += ',';
    hasItems_.back() = true;
    if (indent_ > 0) newline(hasItems_.size());
    appendString(out_, key);
    out_ += indent_ > 0 ? ": " : ":";
    afterKey_ = true;
}

void TextWriter::EndObject() { end('}'); }

std::string TextWriter::Take() {
    hasItems_.clear();
    afterKey_ = false;
    wroteNull_ = false;
    std::string text = std::move(out_);
    // A moved-from string is valid but unspecified, so clearing it makes the writer start empty.
    out_.clear();
    return text;
}

}  // namespace common::json
