/*
 * Keeps the records entered as a linked stack of RecordInfo nodes, the current record on top and
 * each node owning its parent. Push and Pop are the only steps that change the stack; GetDepth
 * counts it, and CopyOver rebuilds it for another file. The 16-byte record header is encoded here
 * as the 8-byte id followed by the length through npl::StoreU64, and decoded the same way.
 */
#include "archive/record_walk.h"

#include <cstring>

#include "npl/base/byte_order.h"
#include "npl/heap/heap.h"

namespace {

// The record header: the id, then the data length.
constexpr std::uint32_t RecordIdField = 0;
constexpr std::uint32_t RecordIdSize = sizeof RecordHeader::id;
constexpr std::uint32_t RecordLengthField = 8;
static_assert(RecordLengthField + 8 == UDVFile::RecordHeaderSize);

} // namespace

void EncodeRecordHeader(const RecordHeader& header, std::uint8_t* raw)
{
    std::memcpy(raw + RecordIdField, header.id, RecordIdSize);
    npl::StoreU64(raw + RecordLengthField, header.length);
}

RecordHeader DecodeRecordHeader(const std::uint8_t* raw)
{
    RecordHeader header;
    std::memcpy(header.id, raw + RecordIdField, RecordIdSize);
    header.length = npl::LoadU64(raw + RecordLengthField);
    return header;
}

void* RecordWalk::operator new(std::size_t size) noexcept
{
    // Being noexcept, this new lets a null block reach the caller, which checks for it; the size
    // is narrowed to 32 bits.
    return nplHeapAllocate(nullptr, static_cast<std::uint32_t>(size), 0);
}

void RecordWalk::operator delete(void* block) noexcept { nplHeapFree(nullptr, block, 0); }

RecordWalk::RecordWalk(NPLFileObject& file)
    : file_(file)
{
}

RecordWalk::~RecordWalk()
{
    // One at a time: a deep stack must not unwind by recursion.
    while (record_ != nullptr)
        Pop();
}

int RecordWalk::EnterRoot(std::uint64_t dataStart, const RecordHeader& header) { return Push(dataStart, header); }

int RecordWalk::Push(std::uint64_t dataStart, const RecordHeader& header)
{
    // The node is checked before it is linked, so a failed allocation leaves the stack as it was.
    std::unique_ptr<RecordInfo> info(new RecordInfo);
    if (info == nullptr)
        return 1;
    info->dataStart = dataStart;
    info->header = header;
    // The old top must become the new node's parent before the new node takes its place, or the
    // whole chain would be freed.
    info->parent = std::move(record_);
    record_ = std::move(info);
    return 0;
}

// The parent is moved out before the old top is freed, so freeing it never cascades into the rest
// of the stack.
void RecordWalk::Pop() { record_ = std::move(record_->parent); }

std::uint32_t RecordWalk::GetDepth() const
{
    std::uint32_t depth = 0;
    for (const RecordInfo* info = record_.get(); info != nullptr; info = info->parent.get())
        ++depth;
    return depth;
}

std::unique_ptr<RecordWalk> RecordWalk::CopyOver(NPLFileObject& file) const
{
    std::unique_ptr<RecordWalk> copy = MakeEmpty(file);
    if (copy == nullptr)
        return nullptr;
    // link follows the copy's chain of parent pointers, so nodes are added top first in the
    // source's order; a failed allocation returns, and the copy's destructor frees the partial
    // stack.
    std::unique_ptr<RecordInfo>* link = &copy->record_;
    for (const RecordInfo* source = record_.get(); source != nullptr; source = source->parent.get()) {
        link->reset(new RecordInfo);
        if (*link == nullptr)
            return nullptr;
        (*link)->dataStart = source->dataStart;
        (*link)->header = source->header;
        link = &(*link)->parent;
    }
    return copy;
}
