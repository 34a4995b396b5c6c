// The matrix filter of the plan runner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/yaml_parse.h"
#include "quern/runner/job/run_plan.h"

namespace quern::runner {
namespace {

// Parses each text as YAML and stores the document's first child, so [1, 2] becomes a sequence and
// the other values become scalars.
model::MatrixCombination combination(const std::map<std::string, std::string>& values) {
    model::MatrixCombination made;
    for (const auto& [key, text] : values) {
        auto node = common::yaml::ParseDocument(text);
        EXPECT_TRUE(node);
        made[key] = node->Children.front();
    }
    return made;
}

TEST(SelectMatrixesTest, KeepsTheCombinationsThatPassTheFilter) {
    const std::vector<model::MatrixCombination> all = {combination({{"os", "a"}, {"v", "1"}}),
                                                       combination({{"os", "b"}, {"v", "1"}}),
                                                       combination({{"v", "2"}}),
                                                       combination({{"os", "a"}, {"v", "[1, 2]"}})};
    // kept lists the expected indices into all, in input order. A key a combination lacks passes,
    // any listed value of a key matches, every filter key must match, and a sequence matches by
    // its text form [1 2].
    const struct {
        std::string name;
        std::map<std::string, std::set<std::string>> filter;
        std::vector<std::size_t> kept;  // indices into all
    } cases[] = {
        {"no filter", {}, {0, 1, 2, 3}},
        {"one value; a combination without the key passes", {{"os", {"a"}}}, {0, 2, 3}},
        {"several values of a key", {{"os", {"a", "b"}}}, {0, 1, 2, 3}},
        {"every named key must match", {{"os", {"a"}}, {"v", {"1"}}}, {0}},
        {"values compare as their text", {{"v", {"[1 2]", "2"}}}, {2, 3}},
        {"a key no combination has", {{"arch", {"x"}}}, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        std::vector<model::MatrixCombination> expected;
        for (auto index : c.kept) expected.push_back(all[index]);
        auto kept = selectMatrixes(all, c.filter);
        ASSERT_EQ(kept.size(), expected.size()) << c.name;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            // Combinations are compared through their formatted text.
            EXPECT_EQ(model::FormatValue(kept[i]), model::FormatValue(expected[i])) << c.name;
        }
    }
}

}  // namespace
}  // namespace quern::runner
