// Ownership of what the library allocates.
//
// Library objects that may fail to allocate take their memory from the global library heap
// through a class-level `operator new` that is `noexcept`: when the heap yields no block, the
// new-expression gives null and the constructor does not run; nothing throws. The one idiom
// for such an object is
//
//     std::unique_ptr<T> object(new T(...));
//     if (object == nullptr)
//         return 1;
//     ...                          // every early return destroys it
//     owner_ = object.release();   // hand it over once nothing can fail any more
//
// std::unique_ptr deletes through the class's own `operator delete`, so the block goes back to
// the heap it came from. Plain byte buffers of the heap are held the same way in an OwnedBlock.
#pragma once

#include <cstdint>
#include <memory>

#include "npl/heap/heap.h"

namespace npl {

/// Gives a block back to the global library heap.
struct FreeToLibraryHeap {
    void operator()(void* block) const noexcept { nplHeapFree(nullptr, block, 0); }
};

/// A block of the global library heap, freed when the owner goes out of scope.
using OwnedBlock = std::unique_ptr<std::uint8_t[], FreeToLibraryHeap>;

/// `size` bytes of the global library heap (at least one), or an empty owner when it has none.
[[nodiscard]] inline OwnedBlock AllocateBlock(std::uint32_t size)
{
    return OwnedBlock(static_cast<std::uint8_t*>(nplHeapAllocate(nullptr, size != 0 ? size : 1, 0)));
}

} // namespace npl
