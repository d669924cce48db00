/*
 * Entry decode and encode contexts either work on the container directly, with reads clamped to
 * the entry's coded bytes, or, when built from another context, act as a link in a chain and defer
 * to the base class.
 */
#include "archive/entry_coding.h"

#include "archive/entry_checksum.h"
#include "archive/udv_file.h"

NPL_DEFINE_CLASS(EntryDecodeContext, TOVRADecodeContext, "EntryDecodeContext")
NPL_DEFINE_CLASS(EntryEncodeContext, TOVRAEncodeContext, "EntryEncodeContext")

EntryDecodeContext::EntryDecodeContext(UDVFile* container, std::uint64_t end)
    : TOVRADecodeContext(BufferSize)
    , container_(container)
    , end_(end)
{
}

EntryDecodeContext::EntryDecodeContext(TOVRADecodeContext* source)
    : TOVRADecodeContext(BufferSize)
{
    SetSourceContext(source);
}

std::uint32_t EntryDecodeContext::ReadNextData(void* buffer, std::uint32_t bytes)
{
    // A chained context has no container and reads from its source through the base class.
    if (container_ == nullptr)
        return TOVRADecodeContext::ReadNextData(buffer, bytes);
    // The qualified calls reach UDVFile's own versions, not any override. With position 100, end
    // 110 and 64 bytes asked, 10 are read; a position at or past end gives 0 without a read.
    const std::uint64_t position = container_->UDVFile::GetLargePosition();
    const std::uint64_t left = position < end_ ? end_ - position : 0;
    if (bytes > left)
        bytes = static_cast<std::uint32_t>(left);
    return bytes != 0 ? container_->UDVFile::Read(buffer, bytes) : 0;
}

EntryEncodeContext::EntryEncodeContext(UDVFile* container)
    : TOVRAEncodeContext(BufferSize)
    , container_(container)
{
}

EntryEncodeContext::EntryEncodeContext(TOVRAEncodeContext* target)
    : TOVRAEncodeContext(BufferSize)
{
    SetTargetContext(target);
}

std::uint32_t EntryEncodeContext::WriteNextData(const void* data, std::uint32_t bytes)
{
    const std::uint32_t taken = container_ != nullptr ? container_->UDVFile::Write(data, bytes)
                                                      : TOVRAEncodeContext::WriteNextData(data, bytes);
    // Counts only what was taken, whether by the container or by the next context.
    handedOver_ += taken;
    return taken;
}
