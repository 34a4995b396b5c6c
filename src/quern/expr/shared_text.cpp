/*
 * Allocates a SharedText's holder count, size and bytes as one block, and destroys and frees that
 * block on release.
 */
#include "quern/expr/shared_text.h"

#include <cstring>
#include <new>

namespace quern::expr {

SharedText::SharedText(std::string_view text) : rep_(allocate(text.size())) {
    if (!text.empty()) std::memcpy(rep_->bytes(), text.data(), text.size());
}

SharedText::SharedText(std::size_t size, char** data) : rep_(allocate(size)) { *data = rep_->bytes(); }

SharedText::Rep* SharedText::allocate(std::size_t size) {
    void* memory = ::operator new(sizeof(Rep) + size);
    // The holder count starts at 1, for the constructing SharedText, and the bytes follow the
    // header.
    return new (memory) Rep{{1}, size};
}

void SharedText::release(Rep* rep) {
    rep->~Rep();
    ::operator delete(static_cast<void*>(rep));
}

}  // namespace quern::expr
