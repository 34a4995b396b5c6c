// Writing JSON as a stream of values: what the record encoders and the
// codecs of common/json.h write to, without the JSON library in sight.
//
//   out.BeginObject();
//   out.Key("name");
//   out.String("x");
//   out.EndObject();
//
// Inside an object every value follows its Key; a writer takes exactly one
// value at the top (a scalar, or an array or object with what is inside).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common::json {

class Writer {
public:
    virtual ~Writer() = default;

    virtual void Null() = 0;
    virtual void Bool(bool value) = 0;
    virtual void Int64(std::int64_t value) = 0;
    virtual void Uint64(std::uint64_t value) = 0;
    virtual void Double(double value) = 0;
    virtual void String(std::string_view value) = 0;

    virtual void BeginArray() = 0;
    virtual void EndArray() = 0;
    virtual void BeginObject() = 0;
    // The key of the object member whose value comes next.
    virtual void Key(std::string_view key) = 0;
    virtual void EndObject() = 0;
};

// Writes JSON text: keys and values in the order given; strings with bytes
// that are not UTF-8 get U+FFFD in their place; integers in full, other
// numbers in shortest round-trip form, and NaN and the infinities as null.
// With indent > 0 every item and member is on a line of its own, indented
// by that many blanks per level, ": " after keys; empty arrays and objects
// stay "[]" and "{}".
class TextWriter final : public Writer {
public:
    explicit TextWriter(int indent = 0) : indent_(indent) {}

    void Null() override;
    void Bool(bool value) override;
    void Int64(std::int64_t value) override;
    void Uint64(std::uint64_t value) override;
    void Double(double value) override;
    void String(std::string_view value) override;
    void BeginArray() override;
    void EndArray() override;
    void BeginObject() override;
    void Key(std::string_view key) override;
    void EndObject() override;

    // Whether the value written is a null written with Null() (NaN and the
    // infinities read "null" too, but are numbers).
    bool WroteNull() const { return wroteNull_; }
    // The text written so far; the writer is left empty.
    std::string Take();

private:
    // Separates the value that follows from what came before it.
    void beforeValue();
    void newline(std::size_t level);
    void end(char close);

    std::string out_;
    int indent_;
    std::vector<bool> hasItems_;  // per open array or object: whether anything is in it yet
    bool afterKey_ = false;       // a key was written and waits for its value
    bool wroteNull_ = false;
};

}  // namespace common::json
