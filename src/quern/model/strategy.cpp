/*
 * Turns a strategy's text settings into values: a default when the text is empty, the parsed value
 * when it reads cleanly, and otherwise an error log followed by 0 or false.
 */
#include "quern/model/strategy.h"

#include <array>
#include <charconv>
#include <string_view>

#include "common/log.h"
#include "common/strings.h"

namespace quern::model {

int Strategy::GetMaxParallel() const {
    if (MaxParallelString.empty()) return 4;
    std::string_view text = MaxParallelString;
    // A single leading "+" is dropped: "+3" gives 3, "++3" fails, and "-2" parses as -2.
    if (text.starts_with('+')) text.remove_prefix(1);
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed and fit in an int, so "3x", " 3" and too-large numbers all
    // fail.
    if (ec == std::errc() && end == text.data() + text.size()) return value;
    common::log::Default().Errorf("failed to parse 'max-parallel' option: invalid integer {}",
                                  common::Quote(MaxParallelString));
    return 0;
}

bool Strategy::GetFailFast() const {
    // Logged at debug level on every call, even when the text is empty.
    common::log::Default().Debugf("fail-fast: {}", FailFastString);
    if (FailFastString.empty()) return true;
    // Only these exact words count; "yes" or "on" is an error.
    static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
    static constexpr std::array<std::string_view, 6> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
    for (auto word : kTrue) {
        if (FailFastString == word) return true;
    }
    for (auto word : kFalse) {
        if (FailFastString == word) return false;
    }
    common::log::Default().Errorf("failed to parse 'fail-fast' option: invalid boolean {}",
                                  common::Quote(FailFastString));
    return false;
}

}  // namespace quern::model
