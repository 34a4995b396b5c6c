/*
 * Builds the loggers that a job and its inner scopes write through, and keeps them in the call
 * context. WithJobLogger takes the factory's logger when WithJobLoggerFactory stored one, and
 * otherwise builds a console logger. It wraps that logger's formatter in a MaskedFormatter and
 * stores both the logger and its ValueMasker in the context. WithCompositeLogger later reaches
 * that masker through the context to add a composite action's masks list. The step functions
 * derive field-tagged loggers from whatever logger the context holds.
 */
#include "quern/runner/log/job_logger.h"

#include <array>
#include <iostream>
#include <mutex>

#include <unistd.h>

#include "quern/core/call_context.h"
#include "quern/runner/log/job_log_formatter.h"
#include "quern/runner/log/json_log_formatter.h"

namespace quern::runner {

namespace {

const common::ContextKey<std::shared_ptr<JobLoggerFactory>> kFactoryKey{"jobLoggerFactory"};
// The masker of the job's logger, which composite actions hand their masks.
const common::ContextKey<std::shared_ptr<ValueMasker>> kMaskerKey{"masker"};

constexpr std::array<int, 7> kColors = {34, 33, 32, 35, 31, 37, 36};

// Each console job logger takes the next colour.
int nextColor() {
    // One counter is shared by every thread and guarded by mu. The first call returns kColors[1]
    // and the seventh returns kColors[0], after which the cycle repeats.
    static std::mutex mu;
    static std::size_t built = 0;
    const std::lock_guard lock(mu);
    ++built;
    return kColors[built % kColors.size()];
}

std::shared_ptr<common::log::Logger> consoleLogger(const Config& config) {
    std::shared_ptr<common::log::Formatter> formatter;
    if (config.JSONLogger) {
        formatter = std::make_shared<JSONFormatter>();
    } else {
        // Colours are only enabled when standard output is a terminal. The JSON path takes no
        // colour, so it does not advance the counter.
        formatter = std::make_shared<JobLogFormatter>(nextColor(), config.LogPrefixJobID,
                                                      ColoredOutput(::isatty(STDOUT_FILENO) == 1));
    }
    // Under step debugging the level is Debug; otherwise it is the default logger's level at the
    // moment of building.
    auto level = config.StepDebug() ? common::log::Level::Debug : common::log::Default().GetLevel();
    return common::log::Logger::New(common::log::StreamOutput(std::cout), level, std::move(formatter));
}

}  // namespace

common::Context WithJobLoggerFactory(const common::Context& ctx, std::shared_ptr<JobLoggerFactory> factory) {
    return common::Context::WithValue(ctx, kFactoryKey, std::move(factory));
}

common::Context WithJobLogger(const common::Context& ctx, const std::string& jobID, const std::string& jobName,
                              const Config& config, MaskListPtr masks, const model::MatrixCombination& matrix) {
    auto next = WithMasks(ctx, masks);
    std::shared_ptr<common::log::Logger> logger;
    // The factory is used only when the key is present and holds a non-null pointer.
    if (const auto* factory = ctx.Value(kFactoryKey); factory != nullptr && *factory) {
        logger = (*factory)->WithJobLogger();
    } else {
        logger = consoleLogger(config);
    }
    std::vector<std::string> secrets;
    secrets.reserve(config.Secrets.size());
    // Only the secret values are hidden; their names are dropped.
    for (const auto& [name, value] : config.Secrets) secrets.push_back(value);
    auto masker = std::make_shared<ValueMasker>(config.InsecureSecrets, std::move(secrets));
    masker->Watch(std::move(masks));
    // Because the logger's own formatter is wrapped, masking runs before any formatting, whichever
    // formatter the factory or the console chose.
    logger->SetFormatter(std::make_shared<MaskedFormatter>(logger->GetFormatter(), masker));
    // Stored here so that WithCompositeLogger and JobMasker can reach this masker later.
    next = common::Context::WithValue(next, kMaskerKey, masker);

    common::log::FieldValue::Map matrixField;
    // Matrix values are formatted to text, so "matrix" is a map of strings that the masker can
    // mask value by value.
    for (const auto& [key, value] : matrix) matrixField[key] = model::FormatValue(value);
    auto entry = logger->WithFields(
        {{"job", jobName}, {"jobID", jobID}, {"dryrun", core::Dryrun(ctx)}, {"matrix", std::move(matrixField)}});
    return core::WithLogger(next, std::move(entry));
}

std::shared_ptr<const ValueMasker> JobMasker(const common::Context& ctx) {
    const auto* masker = ctx.Value(kMaskerKey);
    // Null when no job logger was set up in ctx.
    return masker != nullptr ? *masker : nullptr;
}

common::Context WithCompositeLogger(const common::Context& ctx, MaskListPtr masks) {
    // The job's masker also watches the composite's list, so values its inner steps add are hidden
    // in the job logger's output; Watch ignores a list it already has. Without a masker in ctx,
    // the list is only stored.
    if (const auto* masker = ctx.Value(kMaskerKey)) (*masker)->Watch(masks);
    auto next = WithMasks(ctx, std::move(masks));
    // The logger itself is unchanged; it is stored again alongside the new masks.
    return core::WithLogger(next, core::Logger(ctx));
}

common::Context WithCompositeStepLogger(const common::Context& ctx, const std::string& stepID) {
    auto logger = core::Logger(ctx);
    common::log::FieldValue::List ids;
    if (const auto* current = logger.Find("stepID")) {
        // A "stepID" that is not a list is dropped and the list starts fresh. Example: ["build"]
        // plus "inner" gives ["build", "inner"].
        if (const auto* list = current->Get<common::log::FieldValue::List>()) ids = *list;
    }
    ids.push_back(stepID);
    return core::WithLogger(ctx, logger.WithField("stepID", std::move(ids)));
}

common::Context withStepLogger(const common::Context& ctx, const std::string& stepID, const std::string& stepName,
                               std::string_view stage) {
    auto logger = core::Logger(ctx).WithFields({{"step", stepName},
                                                {"stepID", common::log::FieldValue::List{stepID}},
                                                {"stage", stage}});
    return core::WithLogger(ctx, std::move(logger));
}

}  // namespace quern::runner
