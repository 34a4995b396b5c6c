/*
 * Keeps a parsed expression in one arena. The Storage header sits at the start of a single heap
 * block, and its monotonic resource serves nodes, texts and pointer arrays from the rest of the
 * block. release runs the recorded destructors before the block is freed.
 */
#include "quern/expr/tree.h"

#include <algorithm>
#include <cstring>

namespace quern::expr {

namespace {

// The first block holds the storage, then the room for nodes; more blocks
// come from the heap, each larger than the one before.
constexpr std::size_t kStorageSize = (sizeof(std::pmr::monotonic_buffer_resource) + 2 * sizeof(void*) +
                                      alignof(std::max_align_t) - 1) /
                                     alignof(std::max_align_t) * alignof(std::max_align_t);
constexpr std::size_t kMaxFirstBlock = std::size_t{16} << 10;

}  // namespace

Tree::Tree(std::size_t sizeHint) {
    static_assert(sizeof(Storage) <= kStorageSize);
    // A hint of 10 still gets 64 bytes, and a hint of 1,000,000 gets 16 KiB; bigger trees grow
    // into heap blocks that the resource adds.
    const std::size_t room = std::clamp<std::size_t>(sizeHint, 64, kMaxFirstBlock);
    auto* block = static_cast<std::byte*>(::operator new(kStorageSize + room));
    storage_ = new (block) Storage(block + kStorageSize, room);
}

Tree& Tree::operator=(Tree&& other) noexcept {
    if (this != &other) {
        release();
        storage_ = std::exchange(other.storage_, nullptr);
        root_ = other.root_;
    }
    return *this;
}

Tree::~Tree() { release(); }

void Tree::release() {
    if (storage_ == nullptr) return;
    // Destructors run newest first, because make pushes each cleanup onto the head of the list.
    // They must run before ~Storage frees the memory their objects live in.
    for (auto* cleanup = storage_->cleanups; cleanup != nullptr; cleanup = cleanup->next) {
        cleanup->destroy(cleanup->object);
    }
    storage_->~Storage();
    ::operator delete(static_cast<void*>(storage_));
    storage_ = nullptr;
}

std::string_view Tree::Keep(std::string_view text) {
    if (text.empty()) return {};
    auto* copy = static_cast<char*>(storage_->resource.allocate(text.size(), 1));
    std::memcpy(copy, text.data(), text.size());
    return {copy, text.size()};
}

const Node** Tree::AddPointers(std::size_t count) {
    if (count == 0) return nullptr;
    return static_cast<const Node**>(storage_->resource.allocate(count * sizeof(const Node*), alignof(const Node*)));
}

}  // namespace quern::expr
