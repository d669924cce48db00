/*
 * Holds one archive entry: fixed fields, plus a name and an extra-info block that it owns on the
 * nplHeap. StoreFixedFields and LoadFixedFields move the fixed fields to and from a raw record.
 * Moving hands both blocks over and leaves the source empty. CopyFrom makes fresh copies of them.
 * The setters return 0 on success and 1 when memory runs out.
 */
#include "archive/file_info.h"

#include <cstring>

#include "npl/base/byte_order.h"
#include "npl/heap/heap.h"

namespace {

// The fixed fields of an entry in a "DirEntry" record, in the order stored.
constexpr std::uint32_t LengthField = 0;
constexpr std::uint32_t AttributeField = 8;
constexpr std::uint32_t EncodeTypeField = 12;
constexpr std::uint32_t DataOffsetField = 16;
constexpr std::uint32_t TimeField = 24; ///< second, minute, hour, day of week, day, month, year (16 bits)
// Layout: an 8-byte length, two 4-byte fields, an 8-byte data offset and an 8-byte stamp (six
// single bytes, then a 16-bit year), then the 4-byte extra-info length. That ends at byte 36,
// which the assertion ties to FixedFieldsSize.
constexpr std::uint32_t ExtraInfoLengthField = 32;
constexpr std::uint32_t ExtraInfoLengthSize = 4;
static_assert(ExtraInfoLengthField + ExtraInfoLengthSize == FileInfo::FixedFieldsSize);

} // namespace

const FileInfo::EncodeTypeInfo* FileInfo::FindEncodeType(std::uint32_t encodeType)
{
    static constexpr EncodeTypeInfo Types[] = {
        { EncodeRaw, "raw", false, false },
        { EncodeTovraCode, "tovra_code", true, false },
        { EncodeBshfCrypt, "bshf_crypt", false, true },
        { EncodeTovraCrypt, "tovra_crypt", true, true },
    };
    // An encode type not in the table gives nullptr, and EncodeTypeKeyword passes that on.
    for (const EncodeTypeInfo& type : Types) {
        if (type.encodeType == encodeType)
            return &type;
    }
    return nullptr;
}

const char* FileInfo::EncodeTypeKeyword(std::uint32_t encodeType)
{
    const EncodeTypeInfo* type = FindEncodeType(encodeType);
    return type != nullptr ? type->keyword : nullptr;
}

void FileInfo::StoreFixedFields(std::uint8_t* raw) const
{
    // `raw` must hold FixedFieldsSize bytes; every byte of them is written.
    npl::StoreU64(raw + LengthField, length);
    npl::StoreU32(raw + AttributeField, attribute);
    npl::StoreU32(raw + EncodeTypeField, encodeType);
    npl::StoreU64(raw + DataOffsetField, dataOffset);
    std::uint8_t* stamp = raw + TimeField;
    stamp[0] = time.second;
    stamp[1] = time.minute;
    stamp[2] = time.hour;
    stamp[3] = time.dayOfWeek;
    stamp[4] = time.day;
    stamp[5] = time.month;
    npl::StoreU16(stamp + 6, time.year);
    // The length of the block held now, 0 when there is none.
    npl::StoreU32(raw + ExtraInfoLengthField, extraInfoLength_);
}

std::uint32_t FileInfo::LoadFixedFields(const std::uint8_t* raw)
{
    length = npl::LoadU64(raw + LengthField);
    attribute = npl::LoadU32(raw + AttributeField);
    encodeType = npl::LoadU32(raw + EncodeTypeField);
    dataOffset = npl::LoadU64(raw + DataOffsetField);
    const std::uint8_t* stamp = raw + TimeField;
    time.second = stamp[0];
    time.minute = stamp[1];
    time.hour = stamp[2];
    time.dayOfWeek = stamp[3];
    time.day = stamp[4];
    time.month = stamp[5];
    time.year = npl::LoadU16(stamp + 6);
    // The stored extra-info length is returned, not kept: extraInfoLength_ and extraInfo_ stay as
    // they were until SetExtraInfo.
    return npl::LoadU32(raw + ExtraInfoLengthField);
}

FileInfo::~FileInfo()
{
    FreeName();
    FreeExtraInfo();
}

FileInfo::FileInfo(FileInfo&& other) noexcept { *this = static_cast<FileInfo&&>(other); }

FileInfo& FileInfo::operator=(FileInfo&& other) noexcept
{
    // Without this check, freeing the own blocks first would free the very blocks about to be
    // taken over.
    if (&other == this)
        return *this;
    FreeName();
    FreeExtraInfo();
    length = other.length;
    attribute = other.attribute;
    encodeType = other.encodeType;
    dataOffset = other.dataOffset;
    time = other.time;
    extraInfoLength_ = other.extraInfoLength_;
    extraInfo_ = other.extraInfo_;
    nameLength_ = other.nameLength_;
    name_ = other.name_;
    // The source gives up its pointers, so that its destructor frees nothing a second time.
    other.extraInfoLength_ = 0;
    other.extraInfo_ = nullptr;
    other.nameLength_ = 0;
    other.name_ = nullptr;
    return *this;
}

void* FileInfo::operator new(std::size_t size) noexcept
{
    // A failed allocation gives nullptr; since this operator new is noexcept, the new-expression
    // then yields null instead of throwing.
    return nplHeapAllocate(nullptr, static_cast<std::uint32_t>(size), 0);
}

void FileInfo::operator delete(void* block) noexcept { nplHeapFree(nullptr, block, 0); }

void FileInfo::FreeName()
{
    if (name_ != nullptr)
        nplHeapFree(nullptr, name_, 0);
    name_ = nullptr;
    nameLength_ = 0;
}

void FileInfo::FreeExtraInfo()
{
    if (extraInfo_ != nullptr)
        nplHeapFree(nullptr, extraInfo_, 0);
    extraInfo_ = nullptr;
    extraInfoLength_ = 0;
}

int FileInfo::SetName(const char* name)
{
    FreeName();
    // A null name leaves the entry without a name and counts as success.
    if (name == nullptr)
        return 0;
    // The size counts the terminating zero: "abc" gives 4, and nameLength_ holds 4.
    const std::size_t size = std::strlen(name) + 1;
    if (size > UINT32_MAX)
        return 1;
    auto* block = static_cast<char*>(nplHeapAllocate(nullptr, static_cast<std::uint32_t>(size), 0));
    if (block == nullptr)
        return 1;
    std::memcpy(block, name, size);
    name_ = block;
    nameLength_ = static_cast<std::uint32_t>(size);
    return 0;
}

int FileInfo::SetExtraInfo(const void* data, std::uint32_t size)
{
    FreeExtraInfo();
    // Null data or a zero size just clears the extra info.
    if (data == nullptr || size == 0)
        return 0;
    auto* block = static_cast<std::uint8_t*>(nplHeapAllocate(nullptr, size, 0));
    if (block == nullptr)
        return 1;
    std::memcpy(block, data, size);
    extraInfo_ = block;
    extraInfoLength_ = size;
    return 0;
}

int FileInfo::CopyFrom(const FileInfo& source)
{
    if (&source == this)
        return 0;
    // The fixed fields are copied before any allocation. If a copy of a block fails, they are
    // already overwritten.
    length = source.length;
    attribute = source.attribute;
    encodeType = source.encodeType;
    dataOffset = source.dataOffset;
    time = source.time;
    // A failed extra-info copy does not stop the name copy; its result is returned at the end.
    int result = SetExtraInfo(source.extraInfo_, source.extraInfoLength_);
    if (source.name_ != nullptr && source.nameLength_ != 0) {
        FreeName();
        auto* block = static_cast<char*>(nplHeapAllocate(nullptr, source.nameLength_, 0));
        // The old name is already freed here, so a failure leaves the entry without a name.
        if (block == nullptr)
            return 1;
        std::memcpy(block, source.name_, source.nameLength_);
        name_ = block;
        nameLength_ = source.nameLength_;
    } else {
        FreeName();
    }
    return result;
}
