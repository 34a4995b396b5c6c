// The Unicode case tables: ranges of code points that map by one offset,
// the full mappings that expand one code point to several, and the ranges of
// the two properties the final-sigma rule reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quern::expr {

// Code points lo, lo+stride, ..., hi map to themselves plus delta.
struct CaseRange {
    std::uint32_t lo;
    std::uint32_t hi;
    std::uint32_t stride;
    std::int32_t delta;
};

// A code point whose full mapping is two or three code points (unused slots
// are 0).
struct SpecialCase {
    std::uint32_t code;
    std::uint32_t mapping[3];
};

// Code points lo to hi, both included.
struct PropertyRange {
    std::uint32_t lo;
    std::uint32_t hi;
};

// Simple case folding (statuses C and S of CaseFolding.txt).
extern const CaseRange kSimpleFoldRanges[];
extern const std::size_t kSimpleFoldRangesSize;
// Simple lower-case mapping (UnicodeData.txt).
extern const CaseRange kSimpleLowerRanges[];
extern const std::size_t kSimpleLowerRangesSize;
// Simple upper-case mapping (UnicodeData.txt).
extern const CaseRange kSimpleUpperRanges[];
extern const std::size_t kSimpleUpperRangesSize;
// The unconditional full lower- and upper-case mappings of SpecialCasing.txt
// that expand, sorted by code.
extern const SpecialCase kSpecialLower[];
extern const std::size_t kSpecialLowerSize;
extern const SpecialCase kSpecialUpper[];
extern const std::size_t kSpecialUpperSize;
// The Cased and Case_Ignorable properties (DerivedCoreProperties.txt).
extern const PropertyRange kCasedRanges[];
extern const std::size_t kCasedRangesSize;
extern const PropertyRange kCaseIgnorableRanges[];
extern const std::size_t kCaseIgnorableRangesSize;

}  // namespace quern::expr
