// The masker of everything a job sends to the service: log lines, live
// lines, timeline record names (and so the results service's step lists and
// the run service's step results), hiding the job's secrets as the engine's
// log does.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/job_request_message.h"
#include "quern/runner/log/masks.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace skerrow::bridge {

// Hides, with their encoded forms: the message's secret variables (but for
// values that are ordinary words of a log, "true", "false", "0", "1"), the
// credentials it hands to the job (every endpoint's authorization
// parameters, such as the system connection's token that steps get as
// ACTIONS_RUNTIME_TOKEN, and the GitHub token), and the values of Masks(),
// which the engine's add-mask command grows; then the matches of the
// message's regular-expression mask hints. Safe to use from several tasks.
class JobMasker {
public:
    explicit JobMasker(const protocol::AgentJobRequestMessage& message);
    ~JobMasker();
    JobMasker(const JobMasker&) = delete;
    JobMasker& operator=(const JobMasker&) = delete;

    std::string Mask(std::string_view text) const;
    // The masked text, or nothing when there was nothing to hide.
    std::optional<std::string> Masked(std::string_view text) const;
    // Calls line(text) for each line of a batch of a step's output
    // (quern/runner/log/raw_output.h), masked on its own as Masked masks it;
    // the masks are taken once for the whole batch.
    void ForEachMaskedLine(std::string_view lines, const std::function<void(std::string_view line)>& line) const;

    // The list the job's add-mask values go to, holding the credentials from
    // the start: the engine's job is given it, so that its own log and its
    // outputs hide them too.
    const quern::runner::MaskListPtr& Masks() const { return masks_; }

private:
    // Applies the mask hints to the text (masked: the text as the values
    // left it, when they hid something; set when a hint hides something).
    void hideHints(std::string_view text, std::optional<std::string>& masked) const;

    quern::runner::MaskListPtr masks_ = std::make_shared<quern::runner::MaskList>();
    std::unique_ptr<quern::runner::ValueMasker> values_;
    std::vector<std::unique_ptr<re2::RE2>> hints_;
};

}  // namespace skerrow::bridge
