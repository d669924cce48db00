/*
 * Writes and reads the entry list of a "DirEntry" record field by field. Small helpers put 32-bit
 * values through the container's own Write and take them through a RecordDataReader. Read refuses
 * an entry as soon as a stored length exceeds what is left of the record.
 */
#include "archive/entry_record.h"

#include "archive/record_data_reader.h"
#include "archive/udv_file.h"
#include "npl/base/byte_order.h"

namespace {

static_assert(EntryRecord::CountSize == sizeof(std::uint32_t));
static_assert(EntryRecord::NameLengthSize == sizeof(std::uint32_t));

/// Writes `size` bytes (none when 0); false when the container took fewer.
bool Put(UDVFile& container, const void* data, std::uint32_t size)
{
    // A zero size succeeds without calling Write, so empty extra information or an empty name
    // writes nothing.
    return size == 0 || container.UDVFile::Write(data, size) == size;
}

bool PutU32(UDVFile& container, std::uint32_t value)
{
    std::uint8_t raw[sizeof value];
    npl::StoreU32(raw, value);
    return Put(container, raw, sizeof raw);
}

bool TakeU32(RecordDataReader& reader, std::uint32_t& value)
{
    std::uint8_t raw[sizeof value];
    if (!reader.Take(raw, sizeof raw))
        return false;
    value = npl::LoadU32(raw);
    return true;
}

} // namespace

bool EntryRecord::WriteCount(UDVFile& container, std::uint32_t count) { return PutU32(container, count); }

bool EntryRecord::Write(UDVFile& container, const FileInfo& info)
{
    std::uint8_t fixed[FileInfo::FixedFieldsSize];
    info.StoreFixedFields(fixed);
    // Every part is written even after a short one: the container gathers these small writes,
    // and a failure shows in its result at the end anyway.
    bool written = Put(container, fixed, sizeof fixed);
    // The call comes before "&& written", so a failed earlier part does not short-circuit the
    // later writes.
    written = Put(container, info.GetExtraInfo(), info.GetExtraInfoLength()) && written;
    written = PutU32(container, info.GetNameLength()) && written;
    written = Put(container, info.GetName(), info.GetNameLength()) && written;
    return written;
}

bool EntryRecord::ReadCount(RecordDataReader& reader, std::uint32_t& count) { return TakeU32(reader, count); }

std::unique_ptr<FileInfo> EntryRecord::Read(RecordDataReader& reader)
{
    std::uint8_t fixed[FileInfo::FixedFieldsSize];
    if (!reader.Take(fixed, sizeof fixed))
        return nullptr;
    std::unique_ptr<FileInfo> info(new FileInfo);
    if (info == nullptr)
        return nullptr;
    // LoadFixedFields hands back the extra-information length stored at the end of the fixed
    // fields. For example, with 10 bytes left, a length of 8 is refused below, because only 2
    // bytes would remain for the 4-byte name length.
    const std::uint32_t extraLength = info->LoadFixedFields(fixed);

    // The name length must still follow the extra information.
    if (extraLength > reader.Left() || reader.Left() - extraLength < NameLengthSize)
        return nullptr;
    if (extraLength != 0) {
        const npl::OwnedBlock extra = reader.TakeBlock(extraLength);
        if (extra == nullptr || info->SetExtraInfo(extra.get(), extraLength) != 0)
            return nullptr;
    }

    std::uint32_t nameLength = 0;
    // The name length is checked against what remains, so TakeBlock never runs past the record; a
    // zero length leaves the name unset.
    if (!TakeU32(reader, nameLength) || nameLength > reader.Left())
        return nullptr;
    if (nameLength != 0) {
        const npl::OwnedBlock text = reader.TakeBlock(nameLength);
        if (text == nullptr || info->SetName(reinterpret_cast<const char*>(text.get())) != 0)
            return nullptr;
    }
    return info;
}
