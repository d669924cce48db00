/*
 * Opens an archive file through its wide path and reads its whole directory tree, turning each
 * failure into a one-line message. `OpenAndRead` runs `Open` first, so the tree is only read from
 * an archive that opened. The remaining helpers spell entry names and encode types for display,
 * print verbose lines, summarise problem lists and build the progress bar.
 */
#include "tools/archive_tool/archive_tree.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

#include "archive/extraction/entry_name_check.h"
#include "npl/platform/terminal.h"
#include "tools/archive_tool/path_text.h"

namespace archive_tool {

// The existence check only chooses the wording; with its error code discarded, a failed check
// counts as "no such file".
bool OpenedArchive::Open(const std::string& path, std::string& error)
{
    std::optional<std::filesystem::path> fsPath = PathFromArgument(path);
    std::optional<std::u16string> widePath = fsPath ? NameFromPath(*fsPath) : std::nullopt;
    if (!widePath || file_.OpenWide(widePath->c_str(), NPLFileObject::modeRead | NPLFileObject::modeShareRead) != 0) {
        std::error_code ec;
        bool exists = fsPath && std::filesystem::exists(*fsPath, ec);
        return Fail(error, "cannot open " + DisplayArgument(path) + (exists ? "" : ": no such file"));
    }
    // `archive_` reads through `file_`, which is declared before it, so the archive is destroyed
    // first.
    if (archive_.Open(&file_, nullptr) != 0)
        return Fail(error, DisplayArgument(path) + " is not an archive or is damaged");
    return true;
}

bool OpenedArchive::OpenAndRead(
    const std::string& path, const EntryNameCodec& codec, ArchiveTree& tree, std::string& error)
{
    if (!Open(path, error))
        return false;
    std::string failedFolder;
    if (extraction::ReadArchiveTree(archive_, tree, failedFolder) == 0)
        return true;
    // An empty `failedFolder` means the root directory itself could not be read.
    if (failedFolder.empty())
        return Fail(error, DisplayArgument(path) + " is damaged: its directory cannot be read");
    std::string shown;
    std::size_t start = 0;
    // The loop splits the folder path on '/' and spells each part through the codec; `<=` lets the
    // last part be handled. For "a/b": "a" (0..1), then "b" (2..3), and then start is 4 and the
    // loop stops.
    while (start <= failedFolder.size()) {
        std::size_t end = failedFolder.find('/', start);
        if (end == std::string::npos)
            end = failedFolder.size();
        shown += (shown.empty() ? "" : "/") + DisplayEntryName(failedFolder.substr(start, end - start), codec);
        start = end + 1;
    }
    return Fail(error, DisplayArgument(path) + " is damaged: the folder " + shown + " cannot be read");
}

std::string DisplayEntryName(const std::string& name, const EntryNameCodec& codec)
{
    return DisplayText(extraction::DisplayEntryName(name, codec.CodePage()));
}

std::string EncodeTypeName(std::uint32_t encodeType)
{
    if (const char* keyword = FileInfo::EncodeTypeKeyword(encodeType))
        return keyword;
    // An unknown type is written as "0x" plus eight hexadecimal digits (31 gives "0x0000001F"),
    // which fits in 16 bytes with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(encodeType));
    return text;
}

void PrintVerboseLine(const ArchiveEntry& entry, const std::string& shown, ProgressBar& progress)
{
    char line[64];
    // The type is left-aligned in 11 columns and the length right-aligned in 14; `snprintf` cuts
    // the line at 63 characters.
    std::snprintf(line, sizeof line, "%-11s %14llu  ", EncodeTypeName(entry.encodeType).c_str(),
        static_cast<unsigned long long>(entry.length));
    // The bar is cleared off the terminal's line first; it is drawn again at its next update.
    progress.Finish();
    std::fputs(line, stdout);
    std::fputs(shown.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// With kept problems "p1", "p2", "p3" and a total of 5, three lines and "(2 more)" go to standard
// output. The result is "p1 (and 4 more problems, …)".
std::string ListProblems(const std::vector<std::string>& problems, std::uint64_t total, const std::string& consequence)
{
    if (problems.empty())
        return consequence;
    if (total <= 1)
        return problems.front();
    std::string out;
    for (const std::string& problem : problems)
        out += problem + "\n";
    if (total > problems.size())
        out += "(" + std::to_string(total - problems.size()) + " more)\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return problems.front() + " (and " + std::to_string(total - 1) + " more problems, listed on standard output; "
        + consequence + ")";
}

std::unique_ptr<ProgressBar> MakeProgressBar(bool noProgress, std::uint64_t totalBytes, std::uint64_t totalFiles)
{
    using npl::platform::StandardStream;
    // The terminal width is queried even when no bar will be drawn.
    bool onTerminal = !noProgress && npl::platform::IsTerminal(StandardStream::Error);
    return std::make_unique<ProgressBar>(
        std::cerr, onTerminal, totalBytes, totalFiles, npl::platform::GetTerminalWidth(StandardStream::Error));
}

} // namespace archive_tool
