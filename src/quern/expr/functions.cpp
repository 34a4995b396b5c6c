// The built-in functions: contains, startsWith, endsWith, format, join,
// toJson, fromJson and case.
#include "quern/expr/functions.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/strings.h"
#include "quern/expr/json_value.h"
#include "quern/expr/unicode_case.h"

namespace quern::expr {

namespace {

using common::Fail;
using common::Result;
using Args = std::span<const NodePtr>;
using Values = std::span<const Value* const>;

// Linear in the length of text whatever the two hold.
bool containsText(std::string_view text, std::string_view part) {
    // Parts shorter than 16 bytes use plain find. Longer parts use a Boyer-Moore searcher over
    // text.
    if (part.size() < 16) return text.find(part) != std::string_view::npos;
    std::boyer_moore_searcher searcher(part.begin(), part.end());
    return std::search(text.begin(), text.end(), searcher) != text.end();
}

bool isAscii(std::string_view text) {
    // Bytes are compared as unsigned because char may be signed, and bytes of 0x80 and above would
    // then compare as negative.
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A function of two texts, both upper-cased as comparisons do; false when
// either is an object or an array. ASCII texts are compared where they are.
class TextTest : public StrictFunction {
public:
    // test applies to texts upper-cased already; at gives the part of an
    // ASCII text that must equal the other text of its length.
    TextTest(bool (*test)(std::string_view, std::string_view),
             std::string_view (*at)(std::string_view text, std::size_t length))
        : test_(test), at_(at) {}
    std::size_t MinArgs() const override { return 2; }
    std::size_t MaxArgs() const override { return 2; }

    Result<Value> Apply(Evaluator&, Values values, Args) const override {
        const auto& text = *values[0];
        const auto& part = *values[1];
        // An object or an array in either argument makes the test false instead of failing.
        if (!text.IsPrimitive() || !part.IsPrimitive()) return Value(false);
        std::string textConverted;
        std::string partConverted;
        // Strings are viewed where they are. Other primitives are converted into the caller's
        // string, which must outlive the view.
        auto view = [](const Value& value, std::string& converted) {
            if (value.Kind() == ValueKind::String) return value.AsString();
            converted = value.ConvertToString();
            return std::string_view(converted);
        };
        auto textView = view(text, textConverted);
        auto partView = view(part, partConverted);
        // When both texts are ASCII, no upper-cased copies are made: the slice picked by at_ is
        // compared with part, ignoring case. The length check comes first, because tail would
        // otherwise subtract past zero. For example, endsWith("Report.TXT", ".txt") takes ".TXT",
        // which matches.
        if (isAscii(textView) && isAscii(partView)) {
            return Value(textView.size() >= partView.size() &&
                         common::EqualFold(at_(textView, partView.size()), partView));
        }
        // Otherwise both texts are upper-cased by UnicodeToUpper, and test_ decides on the copies.
        return Value(test_(UnicodeToUpper(textView), UnicodeToUpper(partView)));
    }

private:
    bool (*test_)(std::string_view, std::string_view);
    std::string_view (*at_)(std::string_view, std::size_t);
};

// An array holds an item equal to the value (==); a text holds the other
// text, both lower-cased; anything else is false.
class ContainsFunction final : public StrictFunction {
public:
    std::size_t MinArgs() const override { return 2; }
    std::size_t MaxArgs() const override { return 2; }

    Result<Value> Apply(Evaluator&, Values values, Args) const override {
        const auto& search = *values[0];
        const auto& item = *values[1];
        // For an array, each element is compared with item by AbstractEqual, the language's ==. A
        // match on any element gives true; an empty array gives false.
        if (search.Kind() == ValueKind::Array) {
            const auto& elements = search.AsArray().GetEnumerator();
            return Value(std::ranges::any_of(elements, [&](const Value& e) { return item.AbstractEqual(e); }));
        }
        // Otherwise both must be primitives, compared as lower-cased texts, so contains("Hello",
        // "ELL") is true. An object in either argument, or an array as the item, gives false.
        if (!search.IsPrimitive() || !item.IsPrimitive()) return Value(false);
        return Value(containsText(UnicodeToLower(search.ConvertToString()), UnicodeToLower(item.ConvertToString())));
    }
};

class FormatFunction final : public StrictFunction {
public:
    std::size_t MinArgs() const override { return 1; }
    // This allows up to 254 values after the format string.
    std::size_t MaxArgs() const override { return 255; }

    Result<Value> Apply(Evaluator& evaluator, Values values, Args args) const override {
        // Texts are used as they are; other values are converted, into room
        // that does not move (texts point into it).
        boost::container::small_vector<std::string_view, 4> texts(values.size());
        boost::container::small_vector<std::string, 4> converted;
        // Reserving room for every value keeps emplace_back from reallocating. A reallocation
        // would move the strings and could leave earlier views in texts pointing at moved
        // short-string buffers.
        converted.reserve(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            texts[i] = values[i]->Kind() == ValueKind::String ? values[i]->AsString()
                                                              : converted.emplace_back(values[i]->ConvertToString());
        }
        // A literal format string comes split at parse time.
        const auto* plan = args[0]->NodeType() == Node::Type::Value ? static_cast<const ValueNode&>(*args[0]).Plan
                                                                    : nullptr;
        auto rest = std::span(texts).subspan(1);
        // The plan is used only when enough values follow the format. With fewer, Format runs and
        // reports the missing index as out of range. RemainingOutput caps the text so the call
        // cannot outgrow the evaluation's budget, and the size actually produced is then reserved.
        auto text = plan != nullptr && plan->ArgsNeeded <= rest.size()
                        ? FormatPlanned(*plan, rest, evaluator.RemainingOutput())
                        : Format(texts.front(), rest, evaluator.RemainingOutput());
        if (!text) return Fail(text.error());
        if (auto status = evaluator.ReserveOutput(text->AsString().size()); !status) return Fail(status.error());
        return text;
    }
};

// The items of an array as texts joined by the separator ("," when none is
// given or it is an object or an array); a primitive as its text; an object
// as the empty text.
class JoinFunction final : public StrictFunction {
public:
    std::size_t MinArgs() const override { return 1; }
    std::size_t MaxArgs() const override { return 2; }

    Result<Value> Apply(Evaluator& evaluator, Values values, Args) const override {
        const auto& collection = *values[0];
        // A second argument that is an object or an array is ignored, which leaves the comma as
        // the separator.
        bool hasSeparator = values.size() > 1 && values[1]->IsPrimitive();
        std::string separator = hasSeparator ? values[1]->ConvertToString() : ",";
        // A primitive collection gives its own text; an object gives the empty text.
        if (collection.IsPrimitive()) return Value(collection.ConvertToString());
        if (collection.Kind() != ValueKind::Array) return Value("");
        std::vector<std::string> parts;
        std::size_t size = 0;
        for (const auto& element : collection.AsArray().GetEnumerator()) {
            parts.push_back(element.ConvertToString());
            // size counts each part plus one separator before every part but the first. For
            // example, ["a", "bc"] with "-" gives 1 + (2 + 1) = 4 bytes: "a-bc".
            size += parts.back().size() + (parts.size() > 1 ? separator.size() : 0);
        }
        // The total is reserved before the text is built, so an over-long join fails without
        // building it. The string is then allocated at its exact size.
        if (auto status = evaluator.ReserveOutput(size); !status) return Fail(status.error());
        std::string text;
        text.reserve(size);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i > 0) text += separator;
            text += parts[i];
        }
        return Value(std::move(text));
    }
};

class ToJSONFunction final : public StrictFunction {
public:
    std::size_t MinArgs() const override { return 1; }
    std::size_t MaxArgs() const override { return 1; }

    Result<Value> Apply(Evaluator& evaluator, Values values, Args) const override {
        // The text is indented by two spaces, and NaN or an infinity fails. Writing stops once the
        // text passes the remaining budget, and only the size actually written is then reserved.
        auto text = ToJSONText(*values[0],
                               {.Indent = 2, .NonFiniteAsText = false, .MaxSize = evaluator.RemainingOutput()});
        if (!text) return Fail(text.error());
        if (auto status = evaluator.ReserveOutput(text->size()); !status) return Fail(status.error());
        return Value(std::move(*text));
    }
};

class FromJSONFunction final : public StrictFunction {
public:
    std::size_t MinArgs() const override { return 1; }
    std::size_t MaxArgs() const override { return 1; }

    Result<Value> Apply(Evaluator& evaluator, Values values, Args) const override {
        const auto& value = *values[0];
        std::string converted;
        // A non-string value is parsed from its ConvertToString text.
        if (value.Kind() != ValueKind::String) converted = value.ConvertToString();
        const std::string_view text = value.Kind() == ValueKind::String ? value.AsString() : converted;
        // The values made from a document count like text of its length.
        if (auto status = evaluator.ReserveOutput(text.size()); !status) return Fail(status.error());
        return ParseJSONValue(text);
    }
};

class CaseFunction final : public Function {
public:
    // MaxArgs stays unbounded, so any odd count from three up is accepted.
    std::size_t MinArgs() const override { return 3; }

    Result<Value> Evaluate(Evaluator& evaluator, Args args) const override {
        // Arguments pair up as condition and result, with a final default, so the count must be
        // odd. An even count fails before anything is evaluated.
        if (args.size() % 2 == 0) return Fail("case function requires an odd number of arguments");
        for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
            // Conditions are evaluated in order, and only until one holds. Only the chosen result
            // is evaluated, so errors in other branches are never reached. For example,
            // case(false, 1, true, 2, 3) gives 2 and never evaluates 3.
            auto condition = evaluator.Evaluate(*args[i]);
            if (!condition) return condition;
            // Only a Boolean value counts: a number or a text condition fails instead of being
            // read as true or false.
            if (condition->Kind() != ValueKind::Boolean) {
                return Fail("case function conditions must evaluate to boolean");
            }
            if (condition->AsBool()) return evaluator.Evaluate(*args[i + 1]);
        }
        // No condition held, so the default, the last argument, is evaluated.
        return evaluator.Evaluate(*args.back());
    }
};

bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }
// head and tail need length <= text.size(); TextTest checks this before calling them.
std::string_view head(std::string_view text, std::size_t length) { return text.substr(0, length); }
std::string_view tail(std::string_view text, std::size_t length) { return text.substr(text.size() - length); }

}  // namespace

FunctionTable BuiltinFunctions() {
    // The table is built once, on the first call. Each call returns a copy whose entries share the
    // same function objects, and FoldLess makes a lookup match these names in any case.
    static const FunctionTable table = {
        {"contains", std::make_shared<ContainsFunction>()},
        {"startswith", std::make_shared<TextTest>(startsWith, head)},
        {"endswith", std::make_shared<TextTest>(endsWith, tail)},
        {"format", std::make_shared<FormatFunction>()},
        {"join", std::make_shared<JoinFunction>()},
        {"tojson", std::make_shared<ToJSONFunction>()},
        {"fromjson", std::make_shared<FromJSONFunction>()},
        {"case", std::make_shared<CaseFunction>()},
    };
    return table;
}

}  // namespace quern::expr
