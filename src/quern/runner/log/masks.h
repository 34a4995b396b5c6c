// Hiding secrets in log entries: the masks list that the "add-mask" command
// grows, the masker that hides secrets and masks in a message, and the
// formatter that applies it before its inner formatter.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/log.h"
#include "quern/runner/log/secret_matcher.h"

namespace quern::runner {

// Values to hide, appended to while other tasks read it.
class MaskList {
public:
    // Adds the value unless it is empty or already in the list.
    void Append(std::string value);
    std::vector<std::string> Values() const;
    std::size_t Size() const;

private:
    mutable std::mutex mu_;
    std::vector<std::string> values_;
};

using MaskListPtr = std::shared_ptr<MaskList>;

// The masks list stored in ctx, or a new empty one.
MaskListPtr Masks(const common::Context& ctx);
common::Context WithMasks(const common::Context& ctx, MaskListPtr masks);

// Hides the secrets and the values of its masks lists in a message: every
// occurrence of each value and of its encoded forms (secret_forms.h) becomes
// "***", in one pass over the message. Occurrences that
// overlap are hidden as one (so "ab" and "abc" leave nothing of "abc"
// visible, where replacing value after value could leave "***c"). A value
// of several lines is also hidden line by line, since a step prints it one
// line per entry. Safe to use from several tasks.
class ValueMasker {
public:
    ValueMasker(bool insecureSecrets, std::vector<std::string> secrets);

    // Also hide the values of this list from now on (once per list).
    void Watch(MaskListPtr masks);
    std::string MaskText(std::string_view text) const;
    // The masked text, or nothing when there was nothing to hide.
    std::optional<std::string> Masked(std::string_view text) const;
    // Calls line(text) for each line of a batch of output (raw_output.h),
    // masked on its own as Masked masks it; the masks are taken once for the
    // whole batch.
    void ForEachMaskedLine(std::string_view lines, const std::function<void(std::string_view line)>& line) const;
    // The entry with its message and the text of every field masked (each
    // item of a list, each value of a map), or nothing when there was nothing
    // to hide. The message of a batch of output (raw_output.h) is masked
    // line by line, as its lines would be one by one.
    std::optional<common::log::Entry> MaskedEntry(const common::log::Entry& entry) const;

private:
    std::shared_ptr<const SecretMatcher> matcher() const;

    const bool insecure_;
    const std::vector<std::string> secrets_;
    mutable std::mutex mu_;
    std::vector<MaskListPtr> lists_;  // guarded by mu_
    // The matcher built for builtFor_ values of the lists; rebuilt when a
    // list has grown.
    mutable std::size_t builtFor_ = 0;                      // guarded by mu_
    mutable std::shared_ptr<const SecretMatcher> matcher_;  // guarded by mu_
};

// Masks each entry (its message and the text of every field, so that what
// a formatter prints of the fields is hidden too), then formats it with the
// inner formatter.
class MaskedFormatter : public common::log::Formatter {
public:
    MaskedFormatter(std::shared_ptr<common::log::Formatter> inner, std::shared_ptr<const ValueMasker> masker)
        : inner_(std::move(inner)), masker_(std::move(masker)) {}
    std::string Format(const common::log::Entry& entry) override;

private:
    std::shared_ptr<common::log::Formatter> inner_;
    std::shared_ptr<const ValueMasker> masker_;
};

}  // namespace quern::runner
