// Reading every entry of an opened archive and checking every name, as `ovra test` does; shared
// by the tools that check archives (the patch maker's `verify` checks the one in a patcher).
#pragma once

#include <cstdint>
#include <string>

#include "tools/archive_tool/archive_tree.h"

namespace archive_tool {

struct ArchiveCheck {
    std::uint64_t problems = 0;
    std::string report; ///< one line for each problem, each ending in a line feed
};

/// Reads every file entry of `archive`, whose directory is `tree` (the archive at its root),
/// with `password`, and checks every name as extraction would check it; nothing is written.
/// `verbose`: a line on standard output for each file as it is read. The archive is at its
/// root again afterwards; `progress` is finished.
[[nodiscard]] ArchiveCheck CheckArchive(TOVRAArchive& archive, const ArchiveTree& tree, unsigned namesCodePage,
    const std::string& password, bool verbose, ProgressBar& progress);

} // namespace archive_tool
