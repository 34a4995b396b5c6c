/*
 * Routes YAML decode failures to a replaceable hook and falls back to an error log line; the hook
 * is swapped and read under one mutex.
 */
#include "quern/model/decode_failure.h"

#include <mutex>

#include <fmt/core.h>

#include "common/log.h"

namespace quern::model {
namespace {

std::mutex hookMu;
DecodeFailureHook installedHook;  // guarded by hookMu; empty: the default

void logError(std::string_view target, const common::Error& error, const common::yaml::Node& node) {
    common::log::Default().Errorf("Failed to decode node {} at {} into {}: {}", common::yaml::KindName(node.Kind),
                                  common::yaml::Where(node), target, error);
}

}  // namespace

DecodeFailureHook SetDecodeFailureHook(DecodeFailureHook hook) {
    std::lock_guard lock(hookMu);
    // Returns the previous hook, so a caller can restore it later.
    return std::exchange(installedHook, std::move(hook));
}

void ReportDecodeFailure(std::string_view target, const common::Error& error, const common::yaml::Node& node) {
    DecodeFailureHook hook;
    {
        std::lock_guard lock(hookMu);
        // The hook is copied out so it runs without the lock held; it can then call
        // SetDecodeFailureHook itself without deadlocking.
        hook = installedHook;
    }
    if (hook) hook(target, error, node);
    else logError(target, error, node);
}

}  // namespace quern::model
