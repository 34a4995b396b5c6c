/*
 * Tests matrix expansion through Job::GetMatrixes. It forms the cartesian product of the matrix
 * keys, drops combinations matched by exclude, and lets include entries extend existing
 * combinations or add new ones. It also covers errors for filters with unknown keys or non-mapping
 * entries, a limit on the number of combinations, and the fail-fast and max-parallel options.
 * Combinations are compared by their FormatValue text, which prints maps in "map[k:v]" form with
 * sorted keys. Each expected list therefore fixes both the values and their order. LogCapture
 * redirects the default logger so warnings from option parsing can be checked.
 */
#include <iostream>

#include <gtest/gtest.h>

#include "common/log.h"
#include "quern/model/decode_support.h"
#include "quern/model/job.h"

namespace quern::model {
namespace {

using testing::FromYAML;

// The combinations as "%v" texts, in order.
std::vector<std::string> texts(const std::vector<MatrixCombination>& combinations) {
    // Keeps the order GetMatrixes produced, so the comparison also checks ordering.
    std::vector<std::string> out;
    for (const auto& combination : combinations) out.push_back(FormatValue(combination));
    return out;
}

TEST(MatrixTest, Expansion) {
    const struct {
        std::string name, strategy;
        std::vector<std::string> want;
    } cases[] = {
        {"product",
         "matrix: {os: [a, b], v: [1, 2]}",
         {"map[os:a v:1]", "map[os:a v:2]", "map[os:b v:1]", "map[os:b v:2]"}},
        {"exclude",
         "matrix: {os: [a, b], v: [1, 2], exclude: [{os: a, v: 1}]}",
         {"map[os:a v:2]", "map[os:b v:1]", "map[os:b v:2]"}},
        // Values of different types never match: "1" is no 1.
        {"exclude by type", "matrix: {v: [1, 1.0, '1'], exclude: [{v: '1'}]}", {"map[v:1]", "map[v:1.0]"}},
        {"exclude a partial combination",
         "matrix: {os: [a, b], v: [1, 2], exclude: [{os: b}]}",
         {"map[os:a v:1]", "map[os:a v:2]"}},
        {"only includes", "matrix: {include: [{os: a, x: 1}, {os: b}]}", {"map[os:a x:1]", "map[os:b]"}},
        {"include extends a combination",
         "matrix: {os: [a, b], include: [{os: a, extra: x}, {os: c}]}",
         {"map[extra:x os:a]", "map[os:b]", "map[os:c]"}},
        // Keys outside the matrix do not decide a match; later includes win.
        {"include overwrites extras",
         "matrix: {os: [a], include: [{os: a, e: 1}, {e: 2, f: 3}]}",
         {"map[e:2 f:3 os:a]"}},
        {"include items as lists",
         "matrix: {include: [[{a: 1}, {a: 2}], {a: 3}]}",
         {"map[a:1]", "map[a:2]", "map[a:3]"}},
        {"nested values compare deeply",
         "matrix: {c: [{x: [1, 2]}, {x: [1]}], exclude: [{c: {x: [1, 2]}}]}",
         {"map[c:map[x:[1]]]"}},
        {"empty list", "matrix: {os: []}", {"map[]"}},
        {"no matrix", "fail-fast: false", {"map[]"}},
        {"matrix from an expression", "matrix: '${{ fromJSON(needs.a.outputs.m) }}'", {"map[]"}},
    };
    // "exclude a partial combination" drops both os b rows, since keys missing from an exclude
    // entry match anything, leaving 2 of 4. In "include extends a combination", {os: a, extra: x}
    // adds to the existing a row, while {os: c} matches no row and becomes a new one. An empty
    // list or no matrix still yields one empty combination.
    for (const auto& c : cases) {
        auto job = FromYAML<Job>("strategy: {" + c.strategy + "}\n");
        auto combinations = job.GetMatrixes();
        ASSERT_TRUE(combinations.has_value()) << c.name << ": " << combinations.error().Message();
        EXPECT_EQ(texts(*combinations), c.want) << c.name;
    }
    Job noStrategy;
    // A job with no strategy at all also yields the single empty combination.
    EXPECT_EQ(texts(*noStrategy.GetMatrixes()), std::vector<std::string>{"map[]"});
}

// Exclude keys must name a matrix key, and exclude and include entries must be mappings; a
// non-mapping entry is reported with its position.
TEST(MatrixTest, BadFilters) {
    const struct {
        std::string strategy, want;
    } cases[] = {
        {"matrix: {os: [a], exclude: [{osx: a}]}",
         "the workflow is not valid. Matrix exclude key \"osx\" does not match any key within the matrix"},
        {"matrix: {os: [a], exclude: [a]}",
         "the workflow is not valid. Matrix exclude entry at line 1, column 40 is not a mapping"},
        {"matrix: {os: [a], include: [[b]]}",
         "the workflow is not valid. Matrix include entry at line 1, column 41 is not a mapping"},
    };
    // Eight keys of eight values would form 16 777 216 combinations.
    std::string huge = "matrix: {";
    // The loop runs for 'a' through 'h', eight keys, so the product passes the 65536 limit and
    // GetMatrixes fails even though an exclude is present.
    for (char key = 'a'; key < 'i'; ++key) huge += std::string(1, key) + ": [1, 2, 3, 4, 5, 6, 7, 8], ";
    huge += "exclude: [{a: 1}]}";
    EXPECT_EQ(FromYAML<Job>("strategy: {" + huge + "}\n").GetMatrixes().error().Message(),
              "the workflow is not valid. The matrix forms more than 65536 combinations");
    for (const auto& c : cases) {
        auto job = FromYAML<Job>("strategy: {" + c.strategy + "}\n");
        auto combinations = job.GetMatrixes();
        ASSERT_FALSE(combinations.has_value()) << c.strategy;
        EXPECT_EQ(combinations.error().Message(), c.want);
    }
}

// Collects what the default logger writes while it lives.
class LogCapture {
public:
    LogCapture() {
        // Every write of the default logger is appended to text.
        common::log::Default().SetOutput([this](std::string_view bytes) { text += bytes; });
    }
    ~LogCapture() { common::log::Default().SetOutput(common::log::StreamOutput(std::cerr)); }

    std::string text;
};

// The defaults are fail-fast true and max-parallel 4, and loose forms such as "T" and "+3" parse.
// An unparsable fail-fast is logged and read as false; an unparsable max-parallel is logged and
// read as 0.
TEST(MatrixTest, StrategyOptions) {
    const struct {
        std::string strategy;
        bool failFast;
        int maxParallel;
        std::string logs;
    } cases[] = {
        {"matrix: {a: [1]}", true, 4, ""},
        {"fail-fast: false, max-parallel: 2", false, 2, ""},
        {"fail-fast: T, max-parallel: '+3'", true, 3, ""},
        {"fail-fast: maybe", false, 4, "failed to parse 'fail-fast' option: invalid boolean"},
        {"max-parallel: many", true, 0, "failed to parse 'max-parallel' option: invalid integer"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        auto job = FromYAML<Job>("strategy: {" + c.strategy + "}\n");
        // Bad option values are only logged; expansion itself still succeeds.
        ASSERT_TRUE(job.GetMatrixes().has_value());
        EXPECT_EQ(job.Strategy->GetFailFast(), c.failFast) << c.strategy;
        EXPECT_EQ(job.Strategy->GetMaxParallel(), c.maxParallel) << c.strategy;
        // An empty expected log means nothing at all may be written.
        if (c.logs.empty()) EXPECT_EQ(log.text, "") << c.strategy;
        else EXPECT_NE(log.text.find(c.logs), std::string::npos) << log.text;
    }
}

}  // namespace
}  // namespace quern::model
