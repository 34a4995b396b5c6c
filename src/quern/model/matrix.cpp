// Matrix expansion: the combinations of a job's strategy matrix, with its
// include and exclude entries applied.
#include <algorithm>

#include "common/log.h"
#include "common/strings.h"
#include "quern/model/cartesian_product.h"
#include "quern/model/job.h"

namespace quern::model {
namespace {

using common::yaml::Node;
using common::yaml::NodeKind;
using Matrix = std::map<std::string, std::vector<Node>>;

// The most combinations a matrix may form before its excludes apply. The
// service runs at most 256 jobs of a matrix; a document that multiplies
// far beyond that fails here instead of exhausting memory.
constexpr size_t kMaxMatrixProduct = 65'536;

// Fails when the product of the list lengths passes kMaxMatrixProduct.
common::Status checkProductSize(const Matrix& matrix) {
    // Keys are visited in the map's sorted order; product holds the combinations formed so far.
    size_t product = 1;
    for (const auto& [key, values] : matrix) {
        // An empty list makes the whole product zero, so no bound can be passed and the check
        // succeeds at once.
        if (values.empty()) return {};
        // Dividing instead of multiplying avoids overflow and is exact for integers. Example:
        // product 1000 allows at most 65 more values, so a list of 66 (66000 combinations) fails
        // and a list of 65 (65000) passes.
        if (values.size() > kMaxMatrixProduct / product) {
            return common::Fail(common::Errorf("the workflow is not valid. The matrix forms more than {} combinations",
                                               kMaxMatrixProduct));
        }
        product *= values.size();
    }
    return {};
}

// Callers test this before logging so FormatValue text is built only when debug output is wanted.
bool debugEnabled() { return common::log::Default().IsLevelEnabled(common::log::Level::Debug); }

// Decodes one include or exclude item into a combination; list only names the list in the message.
common::Result<MatrixCombination> filterEntry(const Node& item, std::string_view list) {
    MatrixCombination entry;
    // The Kind test comes first, so a null item fails here even though Decode would accept a null
    // as an empty map.
    if (item.Kind != NodeKind::Mapping || !Decode(item, entry)) {
        return common::Fail(common::Errorf("the workflow is not valid. Matrix {} entry at {} is not a mapping", list,
                                           common::yaml::Where(item)));
    }
    return entry;
}

// Each item of "include": a mapping, or a list of mappings.
common::Result<std::vector<MatrixCombination>> readIncludes(const std::vector<Node>& items) {
    std::vector<MatrixCombination> includes;
    for (const auto& item : items) {
        // A nested list is flattened one level; its items must be mappings, so deeper nesting
        // fails in filterEntry.
        if (item.Kind == NodeKind::Sequence) {
            for (const auto& inner : item.Children) {
                auto entry = filterEntry(inner, "include");
                if (!entry) return common::Fail(entry.error());
                includes.push_back(std::move(*entry));
            }
            continue;
        }
        auto entry = filterEntry(item, "include");
        if (!entry) return common::Fail(entry.error());
        includes.push_back(std::move(*entry));
    }
    return includes;
}

// True when every key that both have holds deeply equal values; with keys
// set, only those keys are compared.
bool matches(const MatrixCombination& combination, const MatrixCombination& filter, const Matrix* keys = nullptr) {
    // A filter key the combination lacks does not count against a match. Example: {os: linux,
    // extra: x} matches {os: linux, v: 1}.
    for (const auto& [key, value] : filter) {
        // With keys given, filter keys that are not matrix keys are ignored entirely.
        if (keys != nullptr && !keys->contains(key)) continue;
        auto it = combination.find(key);
        if (it != combination.end() && !DeepEqual(it->second, value)) return false;
    }
    return true;
}

}  // namespace

common::Result<std::vector<MatrixCombination>> Job::GetMatrixes() const {
    auto& log = common::log::Default();
    // A single empty combination, returned when there is no strategy, no matrix, or no combination
    // left at the end.
    std::vector<MatrixCombination> one(1);
    if (!Strategy) {
        log.Debugf("Empty Strategy, matrixes={}", "[map[]]");
        return one;
    }
    auto read = Matrix();
    if (!read) return common::Fail(read.error());
    auto& matrix = *read;
    if (!matrix) return one;

    std::vector<MatrixCombination> includes;
    if (auto it = matrix->find("include"); it != matrix->end()) {
        auto read = readIncludes(it->second);
        if (!read) return common::Fail(read.error());
        includes = std::move(*read);
        // Removing include and exclude keeps them from being multiplied as matrix dimensions.
        matrix->erase(it);
    }
    std::vector<MatrixCombination> excludes;
    if (auto it = matrix->find("exclude"); it != matrix->end()) {
        for (const auto& item : it->second) {
            auto entry = filterEntry(item, "exclude");
            if (!entry) return common::Fail(entry.error());
            excludes.push_back(std::move(*entry));
        }
        matrix->erase(it);
    }
    // Every exclude key must be a remaining matrix key. Example: exclude {arch: arm} on a matrix
    // with only os fails, naming "arch".
    for (const auto& exclude : excludes) {
        for (const auto& [key, value] : exclude) {
            if (!matrix->contains(key)) {
                return common::Fail(common::Errorf(
                    "the workflow is not valid. Matrix exclude key {} does not match any key within the matrix",
                    common::Quote(key)));
            }
        }
    }

    // Checked before CartesianProduct, so an oversized matrix fails without building its
    // combinations.
    if (auto size = checkProductSize(*matrix); !size) return common::Fail(size.error());
    std::vector<MatrixCombination> combinations;
    for (auto& combination : CartesianProduct(*matrix)) {
        // Only the first matching exclude is logged; one match is enough to drop the combination.
        auto exclude = std::ranges::find_if(excludes, [&](const auto& e) { return matches(combination, e); });
        if (exclude != excludes.end()) {
            if (debugEnabled()) {
                log.Debugf("Skipping matrix '{}' due to exclude '{}'", FormatValue(combination), FormatValue(*exclude));
            }
            continue;
        }
        combinations.push_back(std::move(combination));
    }
    size_t products = combinations.size();
    std::vector<MatrixCombination> standalone;
    for (const auto& include : includes) {
        bool matched = false;
        for (size_t i = 0; i < products; ++i) {
            // Only matrix keys are compared, so an include's extra keys never block a match.
            // Example: with os: [linux, mac], {os: linux, node: 20} adds node to the linux
            // combination, and {node: 20} alone extends every combination.
            if (!matches(combinations[i], include, &*matrix)) continue;
            matched = true;
            if (debugEnabled()) log.Debugf("Adding include values '{}' to existing entry", FormatValue(include));
            // Writing the include cannot change later matches: its matrix keys already hold equal
            // values, and only matrix keys are compared.
            for (const auto& [key, value] : include) combinations[i][key] = value;
        }
        // An include that extends nothing is appended as a combination of its own after all
        // includes are applied.
        if (!matched) standalone.push_back(include);
    }
    for (auto& include : standalone) {
        if (debugEnabled()) log.Debugf("Adding include '{}'", FormatValue(include));
        combinations.push_back(std::move(include));
    }
    if (combinations.empty()) return one;
    return combinations;
}

}  // namespace quern::model
