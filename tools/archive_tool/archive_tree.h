// An archive opened for reading, with its directory tree read in full, and the helpers the
// commands share: spelling entries for people and the progress bar.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/extraction/archive_tree.h"
#include "archive/tovra_archive.h"
#include "file/raw_file.h"
#include "tools/archive_tool/entry_name.h"
#include "tools/archive_tool/entry_time.h"
#include "tools/archive_tool/failure.h"
#include "tools/archive_tool/progress_bar.h"

namespace archive_tool {

using ArchiveEntry = extraction::TreeEntry;
using ArchiveTree = extraction::ArchiveTree;

/// A disk file and the archive read from it; the archive is closed before the file.
class OpenedArchive {
public:
    /// Opens the archive at `path`, a command-line argument (UTF-8). False with
    /// `error` set when the file cannot be opened or is not a readable archive.
    [[nodiscard]] bool Open(const std::string& path, std::string& error);
    /// Open, then the whole directory tree into `tree` (the archive is at its root after).
    /// False with `error` set when either fails; `codec` spells names in the message.
    [[nodiscard]] bool OpenAndRead(
        const std::string& path, const EntryNameCodec& codec, ArchiveTree& tree, std::string& error);
    [[nodiscard]] TOVRAArchive& Archive() { return archive_; }

private:
    ERawFile file_;
    TOVRAArchive archive_;
};

/// An entry name for a person to read: the name in the display code page when it is text in
/// the archive's code page, with every byte that could confuse a terminal written as \xNN.
[[nodiscard]] std::string DisplayEntryName(const std::string& name, const EntryNameCodec& codec);

/// The keyword of an encode type ("raw", "tovra_code", "bshf_crypt", "tovra_crypt"), or its
/// number in hexadecimal.
[[nodiscard]] std::string EncodeTypeName(std::uint32_t encodeType);

/// The progress bar of a command: on the error stream when it is a terminal, unless
/// `noProgress`.
[[nodiscard]] std::unique_ptr<ProgressBar> MakeProgressBar(
    bool noProgress, std::uint64_t totalBytes, std::uint64_t totalFiles);

/// The line of a verbose run for the file `entry`, shown as `shown` (encode type, length, path),
/// on standard output; the progress bar is cleared before it.
void PrintVerboseLine(const ArchiveEntry& entry, const std::string& shown, ProgressBar& progress);

/// The one line for the error stream of a command that found `total` problems, of which
/// `problems` are the ones kept: the first; and when there are more, each of them on standard
/// output, one a line, and their number and `consequence` ("nothing was packed") in the line.
[[nodiscard]] std::string ListProblems(
    const std::vector<std::string>& problems, std::uint64_t total, const std::string& consequence);
[[nodiscard]] inline std::string ListProblems(const std::vector<std::string>& problems, const std::string& consequence)
{
    return ListProblems(problems, problems.size(), consequence);
}

} // namespace archive_tool
