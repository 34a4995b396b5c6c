/*
 * Keeps the masks lists in the context and hides their values and the job's secrets in log output.
 * ValueMasker gathers its secrets and every watched MaskList into one SecretMatcher, which is
 * rebuilt lazily when a list grows. It uses that matcher to mask plain text, lines of output or a
 * whole entry. MaskedFormatter calls MaskedEntry before handing the entry to its inner formatter.
 * Every hidden value becomes "***", and nothing is copied unless something is hidden.
 */
#include "quern/runner/log/masks.h"

#include <algorithm>

#include "common/strings.h"
#include "quern/runner/log/raw_output.h"
#include "quern/runner/log/secret_forms.h"

namespace quern::runner {

namespace {

const common::ContextKey<MaskListPtr> kMasksKey{"masks"};

constexpr std::string_view kMasked = "***";

// The value, its encoded forms and, for a value of several lines, each of
// its lines that is not blank.
void addHidden(std::vector<std::string>& hidden, const std::string& value) {
    if (value.empty()) return;
    hidden.push_back(value);
    for (auto& form : EncodedForms(value)) hidden.push_back(std::move(form));
    // Example: "ab\r\ncd\n\n" also adds "ab" and "cd". A trailing "\r" is removed, and blank lines
    // are skipped so that whitespace alone never becomes a mask.
    if (value.find('\n') == std::string::npos) return;
    for (auto line : common::SplitString(value, "\n")) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!common::TrimSpace(line).empty()) hidden.push_back(std::move(line));
    }
}

// Sets masked to the field with its text masked (each item of a list, each
// value of a map); false, leaving masked alone, when there was nothing to
// hide.
bool maskField(const SecretMatcher& matcher, const common::log::FieldValue& value, common::log::FieldValue& masked) {
    using common::log::FieldValue;
    if (const auto* text = value.Get<std::string>()) {
        auto hidden = matcher.ReplaceFound(*text, kMasked);
        if (hidden) masked = FieldValue(std::move(*hidden));
        return hidden.has_value();
    }
    if (const auto* list = value.Get<FieldValue::List>()) {
        std::optional<FieldValue::List> items;  // copied on the first match
        for (std::size_t i = 0; i < list->size(); ++i) {
            if (auto hidden = matcher.ReplaceFound((*list)[i], kMasked)) {
                // The list is copied only at the first hit, so a field with no secret is not
                // copied.
                if (!items) items = *list;
                (*items)[i] = std::move(*hidden);
            }
        }
        if (items) masked = FieldValue(std::move(*items));
        return items.has_value();
    }
    if (const auto* map = value.Get<FieldValue::Map>()) {
        std::optional<FieldValue::Map> items;
        for (const auto& [key, text] : *map) {
            if (auto hidden = matcher.ReplaceFound(text, kMasked)) {
                if (!items) items = *map;
                (*items)[key] = std::move(*hidden);
            }
        }
        if (items) masked = FieldValue(std::move(*items));
        return items.has_value();
    }
    // Fields of any other type, such as bools or numbers, are never masked.
    return false;
}

// The text with each of its lines masked on its own, or nothing when there
// was nothing to hide.
std::optional<std::string> maskLines(const SecretMatcher& matcher, std::string_view text) {
    std::optional<std::string> masked;  // copied up to the first match
    std::size_t done = 0;
    ForEachOutputLine(text, [&](std::string_view line) {
        auto hidden = matcher.ReplaceFound(line, kMasked);
        // At the first line with a hit, masked takes the untouched lines before it (the first done
        // bytes). From then on every line is appended, masked or not. Example: lines "x\n", "s\n",
        // "y" with "s" hidden give "x\n***\ny".
        if (hidden && !masked) masked = std::string(text.substr(0, done));
        if (masked) masked->append(hidden ? std::string_view(*hidden) : line);
        done += line.size();
    });
    return masked;
}

}  // namespace

void MaskList::Append(std::string value) {
    const std::lock_guard lock(mu_);
    // Duplicates are checked under the lock, so two tasks appending the same value add it once.
    if (value.empty() || std::ranges::find(values_, value) != values_.end()) return;
    values_.push_back(std::move(value));
}

std::vector<std::string> MaskList::Values() const {
    const std::lock_guard lock(mu_);
    // Returns a copy, so callers can iterate without holding the lock.
    return values_;
}

std::size_t MaskList::Size() const {
    const std::lock_guard lock(mu_);
    return values_.size();
}

MaskListPtr Masks(const common::Context& ctx) {
    if (const auto* masks = ctx.Value(kMasksKey)) return *masks;
    // The new list is not stored in ctx, so values appended to it are lost unless the caller
    // stores it with WithMasks.
    return std::make_shared<MaskList>();
}

common::Context WithMasks(const common::Context& ctx, MaskListPtr masks) {
    return common::Context::WithValue(ctx, kMasksKey, std::move(masks));
}

ValueMasker::ValueMasker(bool insecureSecrets, std::vector<std::string> secrets)
    : insecure_(insecureSecrets), secrets_(std::move(secrets)) {}

void ValueMasker::Watch(MaskListPtr masks) {
    const std::lock_guard lock(mu_);
    // Lists are compared by pointer, so watching the same list twice adds it once.
    if (std::ranges::find(lists_, masks) == lists_.end()) lists_.push_back(std::move(masks));
}

std::shared_ptr<const SecretMatcher> ValueMasker::matcher() const {
    const std::lock_guard lock(mu_);
    // The cache key is the number of lists plus their total count of values. Lists only grow and
    // are never removed, so any Append or Watch changes it; for example, two lists of 3 and 1
    // values give 6. Each list's own mutex is taken while mu_ is held, and the rebuild also runs
    // under mu_.
    std::size_t size = lists_.size();
    for (const auto& list : lists_) size += list->Size();
    if (!matcher_ || size != builtFor_) {
        std::vector<std::string> hidden;
        for (const auto& secret : secrets_) addHidden(hidden, secret);
        for (const auto& list : lists_) {
            for (const auto& value : list->Values()) addHidden(hidden, value);
        }
        matcher_ = std::make_shared<const SecretMatcher>(hidden);
        builtFor_ = size;
    }
    // Callers hold their own shared pointer, so a rebuild by another task leaves a matcher in use
    // intact.
    return matcher_;
}

std::optional<std::string> ValueMasker::Masked(std::string_view text) const {
    // With insecure secrets, nothing is ever hidden.
    if (insecure_) return std::nullopt;
    return matcher()->ReplaceFound(text, kMasked);
}

void ValueMasker::ForEachMaskedLine(std::string_view lines,
                                    const std::function<void(std::string_view line)>& line) const {
    // The matcher is taken once, so every line of the batch is masked with the same set of values.
    auto found = insecure_ ? nullptr : matcher();
    if (!found || found->Empty()) {
        ForEachOutputLine(lines, line);
        return;
    }
    ForEachOutputLine(lines, [&](std::string_view text) {
        auto hidden = found->ReplaceFound(text, kMasked);
        line(hidden ? std::string_view(*hidden) : text);
    });
}

std::string ValueMasker::MaskText(std::string_view text) const {
    auto masked = Masked(text);
    return masked ? std::move(*masked) : std::string(text);
}

std::optional<common::log::Entry> ValueMasker::MaskedEntry(const common::log::Entry& entry) const {
    if (insecure_) return std::nullopt;
    auto found = matcher();
    if (found->Empty()) return std::nullopt;
    // Copied only when something is hidden.
    std::optional<common::log::Entry> masked;
    // copy() makes the copy at the first hit only, and later hits write into that same copy. Field
    // indices stay aligned because the copy has the same fields.
    auto copy = [&]() -> common::log::Entry& {
        if (!masked) masked = entry;
        return *masked;
    };
    if (IsRawOutput(entry)) {
        // The batch is masked line by line, as ForEachMaskedLine would mask it.
        if (auto message = maskLines(*found, entry.message)) copy().message = std::move(*message);
    } else if (auto message = found->ReplaceFound(entry.message, kMasked)) {
        copy().message = std::move(*message);
    }
    for (std::size_t i = 0; i < entry.fields.size(); ++i) {
        common::log::FieldValue value;
        if (maskField(*found, entry.fields[i].value, value)) copy().fields[i].value = std::move(value);
    }
    return masked;
}

std::string MaskedFormatter::Format(const common::log::Entry& entry) {
    auto masked = masker_->MaskedEntry(entry);
    // When nothing was hidden, the original entry is passed through.
    return inner_->Format(masked ? *masked : entry);
}

}  // namespace quern::runner
