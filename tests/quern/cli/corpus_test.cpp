// `quern validate` over the corpus of real workflow files and action
// manifests: every file the service accepts passes.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/process.h"

namespace quern::cli {
namespace {

using skerrow::testing::ProcessOptions;
using skerrow::testing::RunProcess;

std::vector<std::string> filesOf(const std::filesystem::path& dir) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
    }
    std::ranges::sort(files);
    return files;
}

skerrow::testing::ProcessResult validate(const std::filesystem::path& dir, std::vector<std::string> args) {
    ProcessOptions options;
    options.args = {"validate"};
    auto files = filesOf(dir);
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.args.insert(options.args.end(), files.begin(), files.end());
    options.workingDirectory = dir.string();
    return RunProcess(QUERN_BINARY, options);
}

TEST(CorpusTest, EveryFileValidates) {
    const std::filesystem::path corpus = QUERN_CORPUS_DIR;
    if (!std::filesystem::is_directory(corpus / "workflows") || !std::filesystem::is_directory(corpus / "actions")) {
        GTEST_SKIP() << "no corpus at " << corpus;
    }
    ASSERT_GT(filesOf(corpus / "workflows").size(), 100u);

    auto workflows = validate(corpus / "workflows", {});
    EXPECT_EQ(workflows.output, "");
    EXPECT_EQ(workflows.status, 0);

    // The strict schema checks the triggers too: two files use filters
    // their events do not take, which the service's parser reports so.
    auto strict = validate(corpus / "workflows", {"--strict"});
    EXPECT_EQ(strict.output,
              "helm__helm__release.yml:4:5: A mapping was not expected\n"
              "jekyll__jekyll__spelling.yml:43:5: Unexpected value 'tags-ignore'\n");
    EXPECT_EQ(strict.status, 1);

    auto actions = validate(corpus / "actions", {"--action"});
    EXPECT_EQ(actions.output, "");
    EXPECT_EQ(actions.status, 0);
}

}  // namespace
}  // namespace quern::cli
