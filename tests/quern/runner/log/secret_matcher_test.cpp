#include "quern/runner/log/secret_matcher.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

namespace quern::runner {

using namespace std::string_literals;
namespace {

TEST(SecretMatcherTest, HidesEveryOccurrence) {
    const struct {
        std::vector<std::string> secrets;
        std::string text;
        std::string want;
    } cases[] = {
        {{}, "nothing to hide", "nothing to hide"},
        {{""}, "an empty secret hides nothing", "an empty secret hides nothing"},
        {{"pw"}, "pw at start, pw in the middle and at the end: pw", "* at start, * in the middle and at the end: *"},
        {{"sec"}, "secsec", "**"},          // side by side: one replacement each
        {{"abc", "bcd"}, "xabcdx", "x*x"},  // overlapping: hidden together
        {{"ab", "abc"}, "abc", "*"},        // the longer one wins over list order
        {{"bc", "abcd"}, "abcde", "*e"},    // a later match that begins earlier
        {{"bcd", "abcx"}, "abcd", "a*"},    // found through a failure link
        {{"aaa"}, "aaaaa", "*"},            // overlapping occurrences of one secret
        {{"x\ny"}, "before x\ny after", "before * after"},
        {{"\xff\x00\x80"s}, "a\xff\x00\x80z"s, "a*z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SecretMatcher(c.secrets).Replace(c.text, "*"), c.want) << c.text;
    }
}

// The occurrences a naive search finds, overlapping ones joined, each
// replaced by "*".
std::string naive(const std::vector<std::string>& secrets, const std::string& text) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    for (const auto& secret : secrets) {
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1)) {
            found.emplace_back(at, at + secret.size());
        }
    }
    std::sort(found.begin(), found.end());
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < found.size();) {
        auto [begin, end] = found[i];
        for (++i; i < found.size() && found[i].first < end; ++i) end = std::max(end, found[i].second);
        out += text.substr(copied, begin - copied) + "*";
        copied = end;
    }
    return out + text.substr(copied);
}

TEST(SecretMatcherTest, AgreesWithANaiveSearchOnRandomTexts) {
    std::mt19937 random(7);
    auto word = [&](std::size_t maxLength) {
        std::string out(1 + random() % maxLength, 'a');
        for (auto& c : out) c = static_cast<char>('a' + random() % 3);
        return out;
    };
    for (int round = 0; round < 1000; ++round) {
        // Every second round all secrets have four bytes or more, which
        // lets the first-bytes filter pass texts over.
        const std::size_t floor = round % 2 == 0 ? 0 : 3;
        std::vector<std::string> secrets;
        for (int i = 0, n = 1 + static_cast<int>(random() % 5); i < n; ++i) {
            secrets.push_back(std::string(floor, 'a') + word(4));
        }
        auto text = word(40);
        ASSERT_EQ(SecretMatcher(secrets).Replace(text, "*"), naive(secrets, text))
            << "text " << text << " first secret " << secrets[0];
    }
}

}  // namespace
}  // namespace quern::runner
