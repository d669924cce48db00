// The folder tree that `create` packs, read in full before the archive is started, so that
// every name is known to be usable and every list is in archive order before a byte is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "npl/platform/file_system.h"
#include "tools/archive_tool/entry_name.h"
#include "tools/archive_tool/entry_time.h"

namespace archive_tool {

struct SourceEntry {
    std::string entryName; ///< in the archive's code page
    std::u16string path; ///< where the content is read from, in UTF-16 as the platform's file calls take it
    std::size_t nameStart = 0; ///< where the entry's own name begins in `path`
    bool isFolder = false;
    std::uint64_t length = 0; ///< of a file, when it was scanned
    npl::platform::FileStamp stamp; ///< of a file, when it was scanned: a change shows in it
    EntryTime time;
    std::vector<SourceEntry> children; ///< of a folder, in entry-name order

    [[nodiscard]] std::u16string_view FileName() const { return std::u16string_view(path).substr(nameStart); }
};

struct SourceTree {
    std::vector<SourceEntry> entries; ///< of the top folder, in entry-name order
    std::uint64_t totalBytes = 0;
    std::uint64_t fileCount = 0;
    std::uint64_t folderCount = 0;
};

struct ScanOptions {
    /// Folders nested deeper below the top folder are refused (which also ends loops of links).
    int maxNesting = 64;
    /// Follow symbolic links; without it they are left out, each with a warning.
    bool followLinks = false;
    /// Pack names that continue another name of their folder with a byte of 0x80 or above.
    bool allowPrefixNames = false;
};

/// What the scan found wrong (each a line for a person) and what it left out.
struct ScanReport {
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
};

/// Reads the tree below `folder`, going on past problems so that all of them are reported in
/// one run. Refused: names the code page cannot spell exactly, names `CheckEntryName` refuses,
/// two names of one folder that are one file on Windows (letter case over all letters, which
/// also covers the archive's own ASCII folding), names that continue another name of their
/// folder with a byte of 0x80 or above (a reader that takes bytes as signed may miss one of
/// them; unless allowed), folders nested beyond the bound, links that lead nowhere (when
/// followed), and anything that is neither file nor folder. True when nothing was refused.
[[nodiscard]] bool ScanFolder(const std::filesystem::path& folder, const EntryNameCodec& codec,
    const ScanOptions& options, SourceTree& tree, ScanReport& report);

} // namespace archive_tool
