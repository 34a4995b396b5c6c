// Immutable text shared by the values that hold it: the count of holders and
// the bytes live in one allocation, and copying a holder copies no bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>
#include <utility>

namespace quern::expr {

class SharedText {
public:
    // A copy of text.
    explicit SharedText(std::string_view text);
    // Text of size bytes that the caller writes through *data before the
    // text is shared (copied or read).
    SharedText(std::size_t size, char** data);

    SharedText(const SharedText& other) noexcept : rep_(other.rep_) {
        rep_->holders.fetch_add(1, std::memory_order_relaxed);
    }
    SharedText(SharedText&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
    SharedText& operator=(SharedText other) noexcept {
        std::swap(rep_, other.rep_);
        return *this;
    }
    ~SharedText() {
        if (rep_ != nullptr && rep_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) release(rep_);
    }

    std::string_view View() const { return {rep_->bytes(), rep_->size}; }

private:
    // Followed by size bytes.
    struct Rep {
        std::atomic<std::size_t> holders;
        std::size_t size;
        char* bytes() { return reinterpret_cast<char*>(this + 1); }
    };
    static Rep* allocate(std::size_t size);
    static void release(Rep* rep);

    Rep* rep_;  // null only once moved from
};

}  // namespace quern::expr
