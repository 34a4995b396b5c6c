// Handing memory back to the system.
#pragma once

namespace common {

// Returns the free memory the allocator keeps to the system: after a large
// job the process shrinks back to its idle size. Allocators that return
// memory on their own (FreeBSD's) need nothing; glibc's keeps freed pages
// of its heaps until asked.
void ReleaseFreeMemory();

}  // namespace common
