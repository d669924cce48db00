// Packing a folder tree into an archive, shared by every tool that makes archives (`ovra create`
// and the patch maker), so that all of them apply one set of name rules, checks and refusals.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "archive/file_info.h"
#include "file/file_object.h"
#include "tools/archive_tool/folder_scan.h"
#include "tools/archive_tool/progress_bar.h"

namespace archive_tool {

struct PackOptions {
    unsigned namesCodePage = 932;
    bool followLinks = false; ///< pack what symbolic links lead to (otherwise they are left out)
    bool allowPrefixNames = false; ///< pack names that continue another name with a byte of 0x80 or above
    std::uint32_t encodeType = FileInfo::EncodeRaw; ///< how every file's content is stored
    std::string password; ///< of enciphered entries; empty: the library's default pass phrase
};

/// Whether the file `file` would lie in `folder` or in one of its sub-folders: whether the
/// file's own folder (which exists; the file itself may not) is `folder` or lies below it. The
/// folders are compared as the file system identifies them, each folder on the file's real path
/// against `folder` with its links followed, never by their spelling: "a.ovra" with ".", "../s"
/// or the absolute path of the current folder all name one place.
[[nodiscard]] bool LiesInside(const std::filesystem::path& file, const std::filesystem::path& folder);

/// Reads the tree below `folder` as the archive will hold it. Each warning (a link left out)
/// goes to the error stream at once as "`tool`: warning: ...". False when the scan refused
/// anything, with `error` the line that lists every problem (the first, and the rest on
/// standard output).
[[nodiscard]] bool ScanForPacking(const std::filesystem::path& folder, const PackOptions& options, const char* tool,
    SourceTree& tree, std::string& error);

/// Writes the archive of `tree` into `file`, which is open and empty; opened with the
/// creation flag, since that flag is what tells the archive to write. The file is left open;
/// `progress` is finished. False with `error` set when a file cannot be read, changed while it
/// was read, or the archive cannot be written; `shown` names the archive in messages.
[[nodiscard]] bool PackTree(const SourceTree& tree, const PackOptions& options, NPLFileObject& file,
    const std::string& shown, ProgressBar& progress, std::string& error);

} // namespace archive_tool
