/*
 * Builds a byte-level Aho-Corasick automaton from the secrets and replaces their occurrences in a
 * text. The constructor maps bytes to classes and builds the trie. It fills a four-byte filter
 * when every secret is long enough, then folds failure links into the transition table in
 * breadth-first order. ReplaceFound runs the text through the table once, collects the longest
 * match ending at each byte, and merges overlapping ranges into single replacements.
 */
#include "quern/runner/log/secret_matcher.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>

namespace quern::runner {

namespace {

constexpr unsigned kFilterBits = 20;

// The filter bit of the four bytes at text.
std::uint32_t gramBucket(const char* text) {
    std::uint32_t gram;
    std::memcpy(&gram, text, sizeof(gram));
    // Multiplies by a fixed constant and keeps the top kFilterBits bits, giving a bit index below
    // 2^20. Building and lookup read the bytes the same way, so their buckets agree.
    return (gram * 0x9E3779B1u) >> (32 - kFilterBits);
}

}  // namespace

SecretMatcher::SecretMatcher(const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        for (unsigned char byte : secret) {
            // Classes are numbered from 1 in order of first appearance. Example: secrets "ab" and
            // "ba" give 'a' class 1, 'b' class 2 and classes_ 3.
            if (classOf_[byte] == 0) classOf_[byte] = static_cast<std::uint16_t>(classes_++);
        }
    }
    // The trie: state 0 is the root; a 0 entry is "no child" while building.
    next_.assign(classes_, 0);
    longest_.assign(1, 0);
    depth_.assign(1, 0);
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        std::uint32_t state = 0;
        for (unsigned char byte : secret) {
            auto& slot = next_[state * classes_ + classOf_[byte]];
            if (slot == 0) {
                slot = static_cast<std::uint32_t>(depth_.size());
                depth_.push_back(depth_[state] + 1);
                longest_.push_back(0);
                next_.resize(next_.size() + classes_, 0);
            }
            // The entry is read again instead of through slot, because the resize above can move
            // next_ and leave slot dangling.
            state = next_[state * classes_ + classOf_[byte]];
        }
        // The state where a whole secret ends records that secret's length.
        longest_[state] = depth_[state];
    }
    std::size_t shortest = 0;
    bool any = false;
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        shortest = any ? std::min(shortest, secret.size()) : secret.size();
        any = true;
    }
    shortest_ = shortest;
    if (any && shortest >= 4) {
        // 2^20 bits held in 64-bit words, which is 16384 words.
        filter_.assign((std::size_t{1} << kFilterBits) / 64, 0);
        for (const auto& secret : secrets) {
            for (std::size_t i = 0; i + 4 <= secret.size(); ++i) {
                auto bit = gramBucket(secret.data() + i);
                filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
            }
        }
        // Any occurrence of a secret at least shortest bytes long covers shortest - 3 consecutive
        // gram starts, so sampling every step_ positions lands on one. Example: with shortest 6,
        // step_ is 3; an occurrence at 4 covers gram starts 4, 5 and 6, and 6 is sampled.
        step_ = shortest - 3;
    }
    // Breadth first: each state's failure state is shallower and already
    // finished, so missing transitions are copied from it.
    std::vector<std::uint32_t> failure(depth_.size(), 0);
    std::deque<std::uint32_t> queue{0};
    while (!queue.empty()) {
        auto state = queue.front();
        queue.pop_front();
        for (std::size_t c = 0; c < classes_; ++c) {
            auto& slot = next_[state * classes_ + c];
            // The root's missing transitions stay at the root. Other states take their failure
            // state's transition for the same class, which is already complete because that state
            // is shallower.
            auto fallback = state == 0 ? 0u : next_[failure[state] * classes_ + c];
            if (slot == 0) {
                slot = fallback;
                continue;
            }
            // A child's failure state is where its parent's failure state goes on the same class.
            failure[slot] = fallback;
            // A secret ending at the failure state is a suffix of this state's text, so it also
            // ends here. A secret ending here itself is longer and contains it.
            if (longest_[slot] == 0) longest_[slot] = longest_[fallback];
            queue.push_back(slot);
        }
    }
}

bool SecretMatcher::mayContainSecret(std::string_view text) const {
    if (filter_.empty()) return true;
    if (text.size() < 4) return false;
    const std::uint64_t* filter = filter_.data();
    const char* data = text.data();
    const std::size_t last = text.size() - 4;
    // The loop stops at last, the final start with four bytes left, so memcpy never reads past the
    // text.
    for (std::size_t i = 0; i <= last; i += step_) {
        auto bit = gramBucket(data + i);
        if (filter[bit / 64] & (std::uint64_t{1} << (bit % 64))) return true;
    }
    return false;
}

std::string SecretMatcher::Replace(std::string_view text, std::string_view replacement) const {
    auto replaced = ReplaceFound(text, replacement);
    return replaced ? std::move(*replaced) : std::string(text);
}

std::optional<std::string> SecretMatcher::ReplaceFound(std::string_view text, std::string_view replacement) const {
    // A text shorter than every secret holds none (field values are mostly
    // short).
    if (Empty() || text.size() < shortest_ || !mayContainSecret(text)) return std::nullopt;
    std::vector<std::pair<std::size_t, std::size_t>> found;  // [begin, end)
    const std::uint32_t* next = next_.data();
    const std::uint32_t* longest = longest_.data();
    const std::size_t classes = classes_;
    std::uint32_t state = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        state = next[state * classes + classOf_[static_cast<unsigned char>(text[i])]];
        // At most one range is recorded per byte: the longest secret ending there, since shorter
        // ones ending there lie inside it.
        if (longest[state] != 0) found.emplace_back(i + 1 - longest[state], i + 1);
    }
    if (found.empty()) return std::nullopt;
    // A later match may begin before earlier ones: order by beginning, then
    // join the ones that overlap.
    std::sort(found.begin(), found.end());
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t i = 0; i < found.size();) {
        auto [begin, end] = found[i];
        // Only ranges that really overlap are joined; ranges that merely touch, such as [0,2) and
        // [2,4), get one replacement each.
        for (++i; i < found.size() && found[i].first < end; ++i) end = std::max(end, found[i].second);
        out.append(text.substr(copied, begin - copied));
        out.append(replacement);
        copied = end;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace quern::runner
