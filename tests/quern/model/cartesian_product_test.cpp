/*
 * Checks CartesianProduct over a map from key to a list of values. An empty map, or any key with
 * an empty list, yields no combinations. Otherwise each combination picks one value per key, with
 * keys in map order.
 */
#include "quern/model/cartesian_product.h"

#include <gtest/gtest.h>

namespace quern::model {
namespace {

using Lists = std::map<std::string, std::vector<int>>;
using Combination = std::map<std::string, int>;

TEST(CartesianProductTest, CombinesEveryValueOfEveryKey) {
    EXPECT_TRUE(CartesianProduct(Lists{}).empty());
    // One empty list empties the whole product: 2 × 0 = 0 combinations.
    EXPECT_TRUE(CartesianProduct(Lists{{"a", {1, 2}}, {"b", {}}}).empty());
    EXPECT_EQ(CartesianProduct(Lists{{"a", {1, 2}}, {"b", {3}}}),
              (std::vector<Combination>{{{"a", 1}, {"b", 3}}, {{"a", 2}, {"b", 3}}}));
    // Odometer order: the last key varies fastest.
    EXPECT_EQ(CartesianProduct(Lists{{"a", {1, 2}}, {"b", {3, 4}}, {"c", {5}}}),
              (std::vector<Combination>{{{"a", 1}, {"b", 3}, {"c", 5}},
                                        {{"a", 1}, {"b", 4}, {"c", 5}},
                                        {{"a", 2}, {"b", 3}, {"c", 5}},
                                        {{"a", 2}, {"b", 4}, {"c", 5}}}));
}

}  // namespace
}  // namespace quern::model
