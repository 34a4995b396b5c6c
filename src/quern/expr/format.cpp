// The placeholder formatter of format().
#include <algorithm>
#include <charconv>
#include <cstring>

#include <boost/container/small_vector.hpp>

#include "quern/expr/functions.h"

namespace quern::expr {

namespace {

// The next position of c at or after from, found again only when from has
// passed the one found before: scanning stays linear however the braces
// interleave.
class NextOf {
public:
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
    std::size_t found_ = std::string_view::npos;
    bool searched_ = false;
};

// Calls emit with each piece of the formatted text in order; stops with the
// first error, or when emit returns false (the text is too long).
template <class Emit>
common::Status forEachPiece(std::string_view format, std::span<const std::string_view> args, std::size_t maxSize,
                            Emit emit) {
    auto invalid = [&] { return common::Fail(common::Errorf("invalid format string: {}", format)); };
    auto tooLong = [&] {
        return common::Fail(common::Errorf("formatted text exceeds the limit of {} bytes", maxSize));
    };
    NextOf nextOpen(format, '{');
    NextOf nextClose(format, '}');
    std::size_t pos = 0;
    while (pos < format.size()) {
        auto open = nextOpen.At(pos);
        auto close = nextClose.At(pos);
        if (open != std::string_view::npos && (close == std::string_view::npos || open < close)) {
            if (!emit(format.substr(pos, open - pos))) return tooLong();
            if (open + 1 < format.size() && format[open + 1] == '{') {
                if (!emit("{")) return tooLong();
                pos = open + 2;
                continue;
            }
            // "{" digits ("}" | ":" spec "}")
            auto digitsEnd = open + 1;
            while (digitsEnd < format.size() && format[digitsEnd] >= '0' && format[digitsEnd] <= '9') ++digitsEnd;
            if (close == std::string_view::npos || digitsEnd == open + 1 || digitsEnd == format.size()) {
                return invalid();
            }
            std::size_t end = digitsEnd;
            if (format[digitsEnd] == ':') end = close;
            else if (format[digitsEnd] != '}') return invalid();
            std::size_t index = 0;
            auto [ptr, ec] = std::from_chars(format.data() + open + 1, format.data() + digitsEnd, index);
            if (ec != std::errc()) return invalid();
            if (index >= args.size()) return common::Fail(common::Errorf("argument index {} out of range", index));
            if (!emit(args[index])) return tooLong();
            pos = end + 1;
        } else if (close == std::string_view::npos) {
            if (!emit(format.substr(pos))) return tooLong();
            break;
        } else {
            if (close + 1 >= format.size() || format[close + 1] != '}') return invalid();
            if (!emit(format.substr(pos, close + 1 - pos))) return tooLong();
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
    auto status = forEachPiece(format, args, maxSize, [&](std::string_view piece) {
        if (piece.size() > maxSize - size) return false;
        size += piece.size();
        if (!piece.empty()) pieces.push_back(piece);
        return true;
    });
    if (!status) return common::Fail(status.error());
    char* out = nullptr;
    SharedText text(size, &out);
    for (auto piece : pieces) {
        std::memcpy(out, piece.data(), piece.size());
        out += piece.size();
    }
    return Value(std::move(text));
}

}  // namespace quern::expr
