// An archive's directory tree read in full before any entry is used, so that every name and
// target can be checked before the first file is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/file_info.h"

class TOVRAArchive;

namespace extraction {

struct TreeEntry {
    std::string name; ///< as stored, in the archive's code page
    std::uint64_t length = 0;
    std::uint32_t attribute = 0;
    std::uint32_t encodeType = 0;
    FileTime time;
    std::vector<TreeEntry> children; ///< of a folder, in the archive's name order
    /// False for a folder whose level cannot be entered or read: it is listed, with no children.
    bool readable = true;

    [[nodiscard]] bool IsFolder() const { return (attribute & FileInfo::AttributeDirectory) != 0; }
};

struct ArchiveTree {
    std::vector<TreeEntry> entries; ///< of the root, in the archive's name order
    std::uint64_t totalBytes = 0; ///< of the file entries, as their lengths say
    std::uint64_t fileCount = 0;
    std::uint64_t folderCount = 0;
};

/// Reads the directory tree of `archive` from its root (which must be current) and returns to
/// the root. A folder that cannot be entered (a damaged level, or a record shared with another
/// entry) is kept without children and marked unreadable, so one bad entry does not hide the
/// rest. The tree holds no more entries than the archive's bytes can describe, whatever its
/// directories claim: the reader refuses entries that share their records, and the count of
/// entries is bounded by the root record's length. 0, or 1 with `failedFolder` holding the
/// stored names of the folder whose list was too long, '/'-separated (empty for the root).
[[nodiscard]] int ReadArchiveTree(TOVRAArchive& archive, ArchiveTree& tree, std::string& failedFolder);

/// The seconds since 1970-01-01 00:00:00 UTC of a stamp's calendar fields (the day of the week
/// is not consulted). False when the fields are not a real date and time (month 13, day 0,
/// year 0), as in a damaged or hand-made archive.
[[nodiscard]] bool ToUnixSeconds(const FileTime& time, std::int64_t& seconds);

/// The calendar fields (with the day of the week) of `seconds` since 1970-01-01 00:00:00 UTC;
/// a moment before year 1 or after year 65535 is held at the nearest second those years hold.
[[nodiscard]] FileTime FromUnixSeconds(std::int64_t seconds);

} // namespace extraction
