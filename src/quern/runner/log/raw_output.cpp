/*
 * Tells whether an entry is a batch of step output: only a "raw_output" field holding boolean true
 * counts.
 */
#include "quern/runner/log/raw_output.h"

namespace quern::runner {

bool IsRawOutput(const common::log::Entry& entry) {
    const auto* value = entry.Find(kRawOutputField);
    const bool* set = value != nullptr ? value->Get<bool>() : nullptr;
    return set != nullptr && *set;
}

}  // namespace quern::runner
