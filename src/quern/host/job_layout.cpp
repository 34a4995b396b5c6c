#include "quern/host/job_layout.h"

#include <filesystem>

#include <openssl/rand.h>

#include "common/fs.h"
#include "common/openssl_error.h"

namespace quern::host {

namespace {

common::Result<std::string> randomName() {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return common::Fail(common::OpenSSLError("random job directory name"));
    std::string name;
    for (auto byte : bytes) name += fmt::format("{:02x}", byte);
    return name;
}

}  // namespace

common::Result<std::shared_ptr<HostEnvironment>> NewHostEnvironment(const JobLayout& layout) {
    std::string jobDir = layout.JobDir;
    if (jobDir.empty()) {
        auto name = randomName();
        if (!name) return common::Fail(name.error());
        jobDir = *name;
    }
    if (!jobDir.starts_with('/')) jobDir = layout.CacheDir + "/" + jobDir;

    auto env = std::make_shared<HostEnvironment>();
    env->Path = jobDir + "/hostexecutor";
    env->TmpDir = jobDir + "/tmp";
    env->ToolCache = layout.CacheDir + "/tool_cache";
    env->Workdir = layout.Workdir;
    env->QuernPath = jobDir + "/quern";
    env->StdOut = layout.StdOut;
    for (const auto& dir : {env->QuernPath, env->Path, env->TmpDir}) {
        std::error_code failed;
        std::filesystem::create_directories(dir, failed);
        if (failed) return common::Fail(common::PathError("mkdir", dir, failed.value()));
    }
    env->CleanUp = [jobDir] {
        std::error_code ignored;
        std::filesystem::remove_all(jobDir, ignored);
    };
    return env;
}

}  // namespace quern::host
