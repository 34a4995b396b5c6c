// The just-in-time runner configuration: one base64 text holding the three
// compatible configuration files.
#pragma once

#include <string>

#include "common/error.h"
#include "protocol/runner_settings.h"

namespace skerrow::registration {

// Settings holding exactly the one runner the text describes.
common::Result<protocol::RunnerSettings> ParseJitRunnerConfig(const std::string& text);
common::Result<std::string> ToJitRunnerConfig(const protocol::RunnerInstance& instance);

}  // namespace skerrow::registration
