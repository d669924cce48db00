// The stored form of a directory list, the data of a "DirEntry" record: the entry count, then
// every entry, one after the other without alignment:
//
//   fixed fields      FileInfo::FixedFieldsSize bytes (FileInfo::StoreFixedFields), ending
//                     with the extra-information length
//   extra information that many bytes
//   name length       NameLengthSize bytes, counting the terminating zero
//   name              that many bytes
//
// Writing and reading both go through here, so the two cannot disagree on the layout.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/file_info.h"

class RecordDataReader;
class UDVFile;

class EntryRecord {
public:
    /// Bytes of the entry count in front of the entries.
    static constexpr std::uint32_t CountSize = 4;
    /// Bytes of the name length between the extra information and the name.
    static constexpr std::uint32_t NameLengthSize = 4;
    /// The smallest entry: the fixed fields and the name length, with no extra information and
    /// no name.
    static constexpr std::uint32_t MinimumSize = FileInfo::FixedFieldsSize + NameLengthSize;

    /// Writes the entry count through the container's own Write. False when it came short.
    [[nodiscard]] static bool WriteCount(UDVFile& container, std::uint32_t count);
    /// Writes `info` through the container's own Write. False when a write came short.
    [[nodiscard]] static bool Write(UDVFile& container, const FileInfo& info);

    /// Reads the entry count. False when the record ends before it.
    [[nodiscard]] static bool ReadCount(RecordDataReader& reader, std::uint32_t& count);
    /// Reads one entry. Each variable length is checked against what is left of the record
    /// before its bytes are read; null when it does not fit, the record ends early or the heap
    /// has no room. The stored name ends at its first zero byte, wherever that is.
    [[nodiscard]] static std::unique_ptr<FileInfo> Read(RecordDataReader& reader);
};
