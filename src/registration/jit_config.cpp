/*
 * Converts between one runner instance and the JIT text: base64 of a JSON object mapping each
 * configuration file name to the base64 of its content. Both directions go through
 * JITConfigFileAccess's in-memory map. This lets ToRunnerInstance and FromRunnerInstance do the
 * same field mapping they do for files on disk.
 */
#include "registration/jit_config.h"

#include "common/base64.h"
#include "common/json.h"
#include "registration/compat_files.h"

namespace skerrow::registration {

common::Result<protocol::RunnerSettings> ParseJitRunnerConfig(const std::string& text) {
    auto decoded = common::Base64Decode(text);
    if (!decoded) return common::Fail(decoded.error());
    // File name to the base64 of the file.
    std::map<std::string, std::string> encoded;
    if (auto status = common::json::Unmarshal(*decoded, encoded); !status) return common::Fail(status.error());
    JITConfigFileAccess files;
    for (const auto& [name, content] : encoded) {
        auto bytes = common::Base64Decode(content);
        // A bad inner value fails the whole parse, and the error is wrapped with the name of the
        // file that held it.
        if (!bytes) return common::Fail(common::Error::Wrap(name, bytes.error()));
        files.Files[name] = std::move(*bytes);
    }
    auto instance = ToRunnerInstance(files);
    if (!instance) return common::Fail(instance.error());
    protocol::RunnerSettings settings;
    settings.Instances.push_back(std::move(*instance));
    return settings;
}

common::Result<std::string> ToJitRunnerConfig(const protocol::RunnerInstance& instance) {
    JITConfigFileAccess files;
    if (auto status = FromRunnerInstance(instance, files); !status) return common::Fail(status.error());
    std::map<std::string, std::string> encoded;
    for (const auto& [name, content] : files.Files) encoded[name] = common::Base64Encode(content);
    return common::Base64Encode(common::json::Marshal(encoded));
}

}  // namespace skerrow::registration
