// The Unicode case tables: ranges of code points that map by one offset.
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

// Simple case folding (statuses C and S of CaseFolding.txt).
extern const CaseRange kSimpleFoldRanges[];
extern const std::size_t kSimpleFoldRangesSize;
// Simple lower-case mapping (UnicodeData.txt).
extern const CaseRange kSimpleLowerRanges[];
extern const std::size_t kSimpleLowerRangesSize;

}  // namespace quern::expr
