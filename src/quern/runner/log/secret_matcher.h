// Finds every occurrence of a set of secret texts in one pass over a text
// (an Aho-Corasick automaton over bytes) and hides them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quern::runner {

class SecretMatcher {
public:
    // Empty secrets are left out.
    explicit SecretMatcher(const std::vector<std::string>& secrets);

    bool Empty() const { return depth_.size() <= 1; }

    // The text with every occurrence of a secret replaced by replacement.
    // Occurrences that overlap (one secret containing or running into
    // another) are hidden together by one replacement, so no part of any
    // secret is left visible; occurrences side by side are replaced one by
    // one.
    std::string Replace(std::string_view text, std::string_view replacement) const;
    // The same, or nothing when the text holds no secret.
    std::optional<std::string> ReplaceFound(std::string_view text, std::string_view replacement) const;

private:
    // Whether the text may hold a secret. When every secret has at least
    // four bytes, a filter holds each four bytes found in a secret; a
    // secret of n bytes or more spans n - 3 starting positions, so one
    // position in every n - 3 is looked up. Log text that holds no secret
    // is passed over at this speed, whatever the number of secrets.
    bool mayContainSecret(std::string_view text) const;

    std::vector<std::uint64_t> filter_;  // empty: some secret is shorter
    std::size_t step_ = 1;
    std::size_t shortest_ = 0;  // the length of the shortest secret
    // Bytes that occur in no secret share class 0, so the table stays small.
    std::uint16_t classOf_[256] = {};
    std::size_t classes_ = 1;
    // next_[state * classes_ + class]: the transition of the finished
    // automaton (failure links folded in).
    std::vector<std::uint32_t> next_;
    // The length of the longest secret that ends on reaching the state (0:
    // none); shorter ones ending there lie inside it.
    std::vector<std::uint32_t> longest_;
    std::vector<std::uint32_t> depth_;
};

}  // namespace quern::runner
