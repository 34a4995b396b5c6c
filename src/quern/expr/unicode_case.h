// Case-insensitive text for the expression language, on UTF-8 text. Bytes
// that are not valid UTF-8 are kept as they are and only match themselves.
//
// The language has two rules. Comparisons (==, <, startsWith, endsWith)
// upper-case both sides with the full Unicode mappings ("ß" is "SS") but keep
// the dotless "ı", and order texts by their UTF-16 code units. contains()
// lower-cases both sides with the full mappings ("İ" is "i̇") and the
// final-sigma rule ("ΣΑΣ" is "σας"). Names (of contexts, keys, functions)
// match under simple case folding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quern::expr {

// Equal under simple case folding ("K", "k" and the Kelvin sign are equal).
bool UnicodeEqualFold(std::string_view a, std::string_view b);

// A hash of the text under simple case folding: texts equal under
// UnicodeEqualFold hash alike.
std::size_t FoldHash(std::string_view text);

// A strict weak order in which texts equal under UnicodeEqualFold are
// equivalent: a map keyed with it finds names without regard to case.
struct FoldLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

// The text lower-cased with the full mappings and the final-sigma rule (a
// sigma that ends a word is "ς"): what contains() compares.
std::string UnicodeToLower(std::string_view text);

// The text upper-cased with the full mappings, except that "ı" stays.
std::string UnicodeToUpper(std::string_view text);

// How a and b order once both are upper-cased as UnicodeToUpper does,
// compared by UTF-16 code units: <0, 0 or >0. Makes no copies.
int CompareIgnoreCase(std::string_view a, std::string_view b);

}  // namespace quern::expr
