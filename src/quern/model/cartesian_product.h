// All combinations of a map of lists (matrix expansion).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace quern::model {

// Every combination of one value per key, in odometer order over the keys
// (sorted; the last key varies fastest). No keys, or a key with an empty
// list, give no combination.
template <class Value>
std::vector<std::map<std::string, Value>> CartesianProduct(const std::map<std::string, std::vector<Value>>& lists) {
    std::vector<std::map<std::string, Value>> combinations;
    if (lists.empty()) return combinations;
    std::size_t count = 1;
    for (const auto& [key, values] : lists) count *= values.size();
    if (count == 0) return combinations;
    combinations.reserve(count);
    std::vector<std::size_t> positions(lists.size(), 0);
    for (std::size_t n = 0; n < count; ++n) {
        std::map<std::string, Value> combination;
        std::size_t i = 0;
        for (const auto& [key, values] : lists) combination.emplace(key, values[positions[i++]]);
        combinations.push_back(std::move(combination));
        // Advance the odometer: the last key first, carrying leftwards.
        i = lists.size();
        for (auto it = lists.rbegin(); it != lists.rend(); ++it) {
            --i;
            if (++positions[i] < it->second.size()) break;
            positions[i] = 0;
        }
    }
    return combinations;
}

}  // namespace quern::model
