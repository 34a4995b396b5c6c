// A parsed expression: its nodes, the names they point at and its root, all
// in one block of memory that the tree owns.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quern/expr/node.h"

namespace quern::expr {

// A size hint for the tree of an expression of textSize bytes: room for its
// text and the nodes of a typical expression of that length.
constexpr std::size_t ExpressionSizeHint(std::size_t textSize) { return 128 + textSize * 16; }

class Tree {
public:
    // An empty tree (no root) whose first block holds about sizeHint bytes
    // of nodes and text without asking for more memory.
    explicit Tree(std::size_t sizeHint);
    Tree(Tree&& other) noexcept : storage_(std::exchange(other.storage_, nullptr)), root_(other.root_) {}
    Tree& operator=(Tree&& other) noexcept;
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    ~Tree();

    // The root node; set (SetRoot) before use.
    const Node& operator*() const { return *root_; }
    const Node* operator->() const { return root_; }
    void SetRoot(const Node& root) { root_ = &root; }

    // A node made in the tree, destroyed with it. The texts and nodes it
    // names must live as long as the tree (texts from Keep, nodes from Add,
    // or static ones).
    template <class T, class... Args>
    const T& Add(Args&&... args) {
        return *make<T>(std::forward<Args>(args)...);
    }
    // A node of this tree to complete while the tree is being built, before
    // anything else sees it.
    template <class T>
    T& Edit(const T& node) {
        return const_cast<T&>(node);  // made non-const by make
    }
    // A copy of text that lives as long as the tree.
    std::string_view Keep(std::string_view text);
    // Room for count node pointers (the arguments of a call), as long as
    // the tree lives.
    const Node** AddPointers(std::size_t count);
    // Room for count objects that need no destructor, made with their
    // default constructors, as long as the tree lives.
    template <class T>
    std::span<T> AddArray(std::size_t count) {
        static_assert(std::is_trivially_destructible_v<T>, "the tree runs no destructors of arrays");
        if (count == 0) return {};
        auto* room = static_cast<T*>(storage_->resource.allocate(count * sizeof(T), alignof(T)));
        for (std::size_t i = 0; i < count; ++i) new (room + i) T();
        return {room, count};
    }

private:
    // An object made in the tree whose destructor runs with the tree's.
    struct Cleanup {
        void (*destroy)(void*);
        void* object;
        Cleanup* next;
    };
    struct Storage {
        Storage(void* buffer, std::size_t size) : resource(buffer, size) {}
        std::pmr::monotonic_buffer_resource resource;
        Cleanup* cleanups = nullptr;
    };

    template <class T, class... Args>
    T* make(Args&&... args) {
        auto* object = new (storage_->resource.allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
        if constexpr (!std::is_trivially_destructible_v<T>) {
            if (!needsDestructor(*object)) return object;
            void* room = storage_->resource.allocate(sizeof(Cleanup), alignof(Cleanup));
            storage_->cleanups = new (room)
                Cleanup{[](void* made) { static_cast<T*>(made)->~T(); }, object, storage_->cleanups};
        }
        return object;
    }
    void release();
    // Whether the destructor of an object must run: not for the many value
    // nodes whose value holds no memory (names, numbers, booleans, null).
    template <class T>
    static bool needsDestructor(const T&) {
        return true;
    }
    static bool needsDestructor(const ValueNode& node) {
        const auto kind = node.Value.Kind();
        return kind == ValueKind::String || kind == ValueKind::Object || kind == ValueKind::Array;
    }

    Storage* storage_;  // in the first block, which the tree allocates
    const Node* root_ = nullptr;
};

}  // namespace quern::expr
