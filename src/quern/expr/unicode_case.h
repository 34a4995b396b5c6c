// Case-insensitive text for the expression language: comparison under Unicode
// simple case folding and Unicode lower-casing, on UTF-8 text. Bytes that are
// not valid UTF-8 are kept as they are and only match themselves.
#pragma once

#include <string>
#include <string_view>

namespace quern::expr {

// Equal under simple case folding ("K", "k" and the Kelvin sign are equal).
bool UnicodeEqualFold(std::string_view a, std::string_view b);

// The text with every code point replaced by its simple lower-case mapping.
std::string UnicodeToLower(std::string_view text);

// A strict weak order in which texts equal under UnicodeEqualFold are
// equivalent: a map keyed with it finds names without regard to case.
struct FoldLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

}  // namespace quern::expr
