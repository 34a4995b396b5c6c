#include "common/uuid.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(UUIDTest, RandomVersionFourInLowercaseText) {
    // Version nibble 4; variant bits 10, so the first digit of the fourth
    // group is one of 8, 9, a, b.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    constexpr int kCount = 4000;
    for (int i = 0; i < kCount; ++i) {
        const std::string id = NewUUID();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kCount));
}

}  // namespace
}  // namespace common
