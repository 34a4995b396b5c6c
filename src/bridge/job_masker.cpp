/*
 * Builds, from one job request, a value masker over the secret variables and a list of compiled
 * regex hints, then masks text in two passes: the value masker first, then each hint over whatever
 * text that pass left. Masked returns nothing unless a pass changed something, so callers can keep
 * their own text; Mask and ForEachMaskedLine are built on it. masks_ is handed to the value masker
 * through Watch, so values appended to that list are hidden as well.
 */
#include "bridge/job_masker.h"

#include <re2/re2.h>

#include "common/strings.h"

namespace skerrow::bridge {

namespace {

// Secret values that are also ordinary words of a log ("true", "0") are not
// hidden: they would hide half the log and reveal nothing.
bool maskableSecret(std::string_view value) {
    // An empty value is dropped before the word check.
    if (value.empty()) return false;
    // The comparison ignores case, so "TRUE" or "False" stay visible too.
    for (std::string_view plain : {"true", "false", "0", "1"}) {
        if (common::EqualFold(value, plain)) return false;
    }
    return true;
}

}  // namespace

JobMasker::JobMasker(const protocol::AgentJobRequestMessage& message) {
    if (message.Resources && message.Resources->Endpoints) {
        for (const auto& endpoint : *message.Resources->Endpoints) {
            // Credentials go to the shared list without the maskableSecret check, so even a
            // parameter whose value is "true" is hidden.
            for (const auto& [name, value] : endpoint.Authorization.Parameters) masks_->Append(value);
        }
    }
    std::vector<std::string> secrets;
    for (const auto& [name, variable] : message.Variables) {
        // Only variables flagged secret that pass maskableSecret are kept; a secret whose value is
        // "1" is left visible.
        if (variable.IsSecret && maskableSecret(variable.Value)) secrets.push_back(variable.Value);
    }
    // The GitHub token reaches the steps whether or not it is marked secret.
    if (auto token = message.Variables.find("system.github.token"); token != message.Variables.end()) {
        // Appended without the maskableSecret check, like the endpoint credentials.
        masks_->Append(token->second.Value);
    }
    values_ = std::make_unique<quern::runner::ValueMasker>(false, std::move(secrets));
    values_->Watch(masks_);

    RE2::Options options;
    // A pattern that fails to compile writes nothing to the RE2 log; ok() turns false and the hint
    // is dropped without an error.
    options.set_log_errors(false);
    for (const auto& hint : message.MaskHints) {
        // Only hints whose type equals "regex", ignoring case, are compiled; other types are
        // skipped.
        if (!common::EqualFold(hint.Type, "regex")) continue;
        auto pattern = std::make_unique<re2::RE2>(hint.Value, options);
        if (pattern->ok()) hints_.push_back(std::move(pattern));
    }
}

JobMasker::~JobMasker() = default;

std::string JobMasker::Mask(std::string_view text) const {
    // When nothing was hidden, the caller gets a copy of the input unchanged.
    auto masked = Masked(text);
    return masked ? std::move(*masked) : std::string(text);
}

std::optional<std::string> JobMasker::Masked(std::string_view text) const {
    // The values run first, and the hints then see the text those values left.
    auto masked = values_->Masked(text);
    hideHints(text, masked);
    return masked;
}

void JobMasker::hideHints(std::string_view text, std::optional<std::string>& masked) const {
    for (const auto& pattern : hints_) {
        // While nothing is hidden yet, a hint is only tested against the original text, and no
        // copy is made unless it matches. Once masked is set, each later hint rewrites that copy.
        // For example, with no value hidden and a hint matching "abc", the text "x abc" becomes "x
        // ***".
        if (!masked && !RE2::PartialMatch(text, *pattern)) continue;
        if (!masked) masked = std::string(text);
        RE2::GlobalReplace(&*masked, *pattern, "***");
    }
}

void JobMasker::ForEachMaskedLine(std::string_view lines,
                                  const std::function<void(std::string_view line)>& line) const {
    // Without hints, lines go straight from the value masker to the callback, with no per-line
    // copy.
    if (hints_.empty()) {
        values_->ForEachMaskedLine(lines, line);
        return;
    }
    // Each line is already value-masked when it arrives, so masked starts empty. The view handed
    // on points into masked and is valid only during the call.
    values_->ForEachMaskedLine(lines, [&](std::string_view text) {
        std::optional<std::string> masked;
        hideHints(text, masked);
        line(masked ? std::string_view(*masked) : text);
    });
}

}  // namespace skerrow::bridge
