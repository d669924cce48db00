/*
 * Implements EStreamBuffer as a singly linked list of heap blocks. GetBuffer reuses the last block
 * when it is large enough and otherwise appends a new one; the destructor frees the list from
 * first_ to the end.
 */
#include "file/stream_buffer.h"

#include <memory>

#include "npl/heap/heap.h"

NPL_DEFINE_CLASS(EStreamBuffer, NPLObject, "EStreamBuffer")

namespace {
constexpr std::uint64_t kBlockStep = 4096;
// This is the largest multiple of 4,096 that fits 32 bits. A count of 0xFFFFFFFF rounds up to
// 0x100000000 and is refused.
constexpr std::uint64_t kLargestBlock = 0xFFFFF000u;
} // namespace

void* EStreamBuffer::Block::operator new(std::size_t size) noexcept
{
    return nplHeapAllocate(nullptr, static_cast<std::uint32_t>(size), 0);
}

void EStreamBuffer::Block::operator delete(void* block) noexcept { nplHeapFree(nullptr, block, 0); }

EStreamBuffer::~EStreamBuffer()
{
    while (first_ != nullptr) {
        // The link is read before the block is deleted.
        Block* next = first_->next;
        delete first_;
        first_ = next;
    }
    last_ = nullptr;
}

void* EStreamBuffer::GetBuffer(std::uint32_t count)
{
    if (last_ != nullptr && last_->capacity >= count)
        return last_->data.get();
    // For example, 5,000 rounds up to 8,192. A count of 0 rounds to 0, which only reaches this
    // line while there is no block yet.
    const std::uint64_t size = (std::uint64_t { count } + kBlockStep - 1) / kBlockStep * kBlockStep;
    if (size == 0 || size > kLargestBlock)
        return nullptr;
    // A new block joins the list only with its data, so a failed request leaves the last block,
    // and the space it hands out, as they were.
    std::unique_ptr<Block> block(new Block);
    if (block == nullptr)
        return nullptr;
    block->data = npl::AllocateBlock(static_cast<std::uint32_t>(size));
    if (block->data == nullptr)
        return nullptr;
    block->capacity = static_cast<std::uint32_t>(size);
    Block* added = block.release();
    if (last_ != nullptr)
        last_->next = added;
    else
        first_ = added;
    last_ = added;
    return added->data.get();
}
