// The placeholder formatter of format().
#include "quern/expr/format.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <boost/container/small_vector.hpp>

#include "common/strings.h"
#include "quern/expr/tree.h"

namespace quern::expr {

namespace {

// The next position of c at or after from, found again only when from has
// passed the one found before: scanning stays linear however the braces
// interleave.
class NextOf {
public:
    // A cached position is reused while it is still at or after from. Once a search has found
    // nothing, later searches start no earlier and cannot find anything either, so npos is kept
    // without searching again. This holds only because callers pass non-decreasing from.
    NextOf(std::string_view text, char c) : text_(text), c_(c) {}
    std::size_t At(std::size_t from) {
        if (found_ == std::string_view::npos ? !searched_ : found_ < from) {
            found_ = text_.find(c_, from);
            searched_ = true;
        }
        return found_;
    }

private:
    std::string_view text_;
    char c_;
    // npos with searched_ false means no search has run yet; npos with searched_ true means c does
    // not occur from the last search start on.
    std::size_t found_ = std::string_view::npos;
    bool searched_ = false;
};

common::Error tooLongError(std::size_t maxSize) {
    return common::Errorf("formatted text exceeds the limit of {} bytes", maxSize);
}

// The value of the texts of pieces joined, size bytes; textOf(piece) gives
// a piece's text.
template <class Pieces, class TextOf>
Value joinPieces(const Pieces& pieces, std::size_t size, TextOf textOf) {
    // size must equal the sum of the pieces' lengths, because each piece is copied straight after
    // the one before into the value's text.
    return Value::WithText(size, [&](char* out) {
        for (const auto& piece : pieces) {
            std::string_view part = textOf(piece);
            std::memcpy(out, part.data(), part.size());
            out += part.size();
        }
    });
}

// Calls text with each piece of literal text of format and slot with each
// argument index, in order; stops with the first error: the format's, or
// what text (false: the text is too long) or slot gives.
template <class Text, class Slot>
common::Status forEachPiece(std::string_view format, std::size_t maxSize, Text text, Slot slot) {
    auto invalid = [&] { return common::Fail(common::Errorf("invalid format string: {}", format)); };
    auto tooLong = [&] { return common::Fail(tooLongError(maxSize)); };
    // Each brace kind has its own cursor. pos only grows, which the NextOf caching needs.
    NextOf nextOpen(format, '{');
    NextOf nextClose(format, '}');
    std::size_t pos = 0;
    while (pos < format.size()) {
        auto open = nextOpen.At(pos);
        auto close = nextClose.At(pos);
        // A '{' that comes before any '}' starts a slot or a "{{" escape. Otherwise the first '}'
        // must be the first half of "}}".
        if (open != std::string_view::npos && (close == std::string_view::npos || open < close)) {
            if (!text(format.substr(pos, open - pos))) return tooLong();
            // "{{" gives a single '{' and skips both characters.
            if (open + 1 < format.size() && format[open + 1] == '{') {
                if (!text("{")) return tooLong();
                pos = open + 2;
                continue;
            }
            // "{" digits ("}" | ":" spec "}")
            auto digitsEnd = open + 1;
            while (digitsEnd < format.size() && format[digitsEnd] >= '0' && format[digitsEnd] <= '9') ++digitsEnd;
            // close is the first '}' after open here, since open < close. A slot needs at least
            // one digit, followed by at least one more character.
            if (close == std::string_view::npos || digitsEnd == open + 1 || digitsEnd == format.size()) {
                return invalid();
            }
            std::size_t end = digitsEnd;
            // With a spec, the slot runs to that first '}', so the spec is skipped whatever it
            // holds. For example, "{0:x}" at 0 has digitsEnd 2 and end 4, so pos becomes 5.
            if (format[digitsEnd] == ':') end = close;
            else if (format[digitsEnd] != '}') return invalid();
            std::size_t index = 0;
            // from_chars fails on an index too large for size_t, which makes the format invalid
            // instead of wrapping the index.
            auto [ptr, ec] = std::from_chars(format.data() + open + 1, format.data() + digitsEnd, index);
            if (ec != std::errc()) return invalid();
            if (auto status = slot(index); !status) return status;
            pos = end + 1;
        } else if (close == std::string_view::npos) {
            if (!text(format.substr(pos))) return tooLong();
            break;
        } else {
            // A '}' before any '{' must be doubled. The text passed on runs up to and including
            // that '}', so "a}}b" gives "a}" and then "b".
            if (close + 1 >= format.size() || format[close + 1] != '}') return invalid();
            if (!text(format.substr(pos, close + 1 - pos))) return tooLong();
            pos = close + 2;
        }
    }
    return {};
}

}  // namespace

common::Result<Value> Format(std::string_view format, std::span<const std::string_view> args, std::size_t maxSize) {
    // Collects the pieces, then writes them where the value keeps its text.
    boost::container::small_vector<std::string_view, 16> pieces;
    std::size_t size = 0;
    auto text = [&](std::string_view piece) {
        // size never exceeds maxSize, so maxSize - size cannot wrap. For example, with maxSize 3,
        // "a{0}b" and the argument "xy", the sizes run 1 then 3, and "b" fails with 0 bytes left.
        if (piece.size() > maxSize - size) return false;
        size += piece.size();
        // The pieces are views into format, into args, or into the literal "{". All of them stay
        // alive until joinPieces copies them; empty pieces are dropped.
        if (!piece.empty()) pieces.push_back(piece);
        return true;
    };
    auto status = forEachPiece(format, maxSize, text, [&](std::size_t index) -> common::Status {
        // Slot indices are checked against the arguments here, at evaluation time.
        if (index >= args.size()) return common::Fail(common::Errorf("argument index {} out of range", index));
        if (!text(args[index])) return common::Fail(tooLongError(maxSize));
        return {};
    });
    if (!status) return common::Fail(status.error());
    return joinPieces(pieces, size, [](std::string_view piece) { return piece; });
}

const FormatPlan* PlanFormat(Tree& tree, std::string_view format) {
    boost::container::small_vector<FormatPiece, 16> pieces;
    // argsNeeded lets a caller check the argument count once, instead of checking each slot.
    std::size_t argsNeeded = 0;
    auto text = [&](std::string_view piece) {
        if (!piece.empty()) pieces.push_back({piece, FormatPiece::kText});
        return true;
    };
    // With no size limit and a slot callback that never fails, only a malformed string can stop
    // the split, so nullptr always means an invalid format. Out-of-range indices show up later, as
    // ArgsNeeded exceeding the arguments given.
    auto status = forEachPiece(format, std::numeric_limits<std::size_t>::max(), text,
                               [&](std::size_t index) -> common::Status {
                                   pieces.push_back({{}, index});
                                   argsNeeded = std::max(argsNeeded, index + 1);
                                   return {};
                               });
    if (!status) return nullptr;
    // The pieces are copied into storage owned by tree, because the local vector ends with this
    // call.
    auto kept = tree.AddArray<FormatPiece>(pieces.size());
    std::ranges::copy(pieces, kept.begin());
    return &tree.Add<FormatPlan>(FormatPlan{kept, argsNeeded});
}

common::Result<Value> FormatPlanned(const FormatPlan& plan, std::span<const std::string_view> args,
                                    std::size_t maxSize) {
    auto text = [&](const FormatPiece& piece) {
        // args[piece.Arg] is in range only when the caller passes at least ArgsNeeded arguments.
        return piece.Arg == FormatPiece::kText ? piece.Text : args[piece.Arg];
    };
    std::size_t size = 0;
    // Sizes are summed first, with the same overflow-safe check as Format, so the value is filled
    // at its final size in one pass.
    for (const auto& piece : plan.Pieces) {
        if (text(piece).size() > maxSize - size) return common::Fail(tooLongError(maxSize));
        size += text(piece).size();
    }
    return joinPieces(plan.Pieces, size, text);
}

void AttachFormatPlan(Tree& tree, std::string_view name, std::span<const Node* const> args) {
    // Only a string literal in the first argument gets a plan. An invalid literal gets a null
    // plan, so evaluation falls back to Format, which reports the error.
    if (args.empty() || !common::EqualFold(name, "format") || args[0]->NodeType() != Node::Type::Value) return;
    const auto& format = static_cast<const ValueNode&>(*args[0]);
    if (format.Kind != TokenKind::String) return;
    tree.Edit(format).Plan = PlanFormat(tree, format.Value.AsString());
}

}  // namespace quern::expr
