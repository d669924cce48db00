// `list ARCHIVE`: the tree with each entry's encode type, length, time stamp and path.
#include <cstdio>
#include <string>

#include "tools/archive_tool/archive_tree.h"
#include "tools/archive_tool/commands.h"

namespace archive_tool {

namespace {

// Walks the tree depth first and appends each entry's row, then the rows of a folder's children
// with the path extended by the folder's name and "/", so a child's name appears as
// "folder/child". The rows collect in `out` rather than going to standard output one by one, which
// lets RunList write everything in a single call and check it once.
void PrintLevel(
    const std::vector<ArchiveEntry>& entries, const std::string& path, const EntryNameCodec& codec, std::string& out)
{
    for (const ArchiveEntry& entry : entries) {
        std::string name = path + DisplayEntryName(entry.name, codec);
        // The fixed columns take 11 + 1 + 14 + 2 + 19 + 2 = 49 characters of the 95 that snprintf
        // can fill. The name is appended afterwards, so a long path is never cut short by this
        // buffer.
        char line[96];
        if (entry.IsFolder())
            std::snprintf(line, sizeof line, "%-11s %14s  %-19s  ", "folder", "-",
                FormatEntryTime(ToEntryTime(entry.time)).c_str());
        else
            std::snprintf(line, sizeof line, "%-11s %14llu  %-19s  ", EncodeTypeName(entry.encodeType).c_str(),
                static_cast<unsigned long long>(entry.length), FormatEntryTime(ToEntryTime(entry.time)).c_str());
        out += line;
        out += name;
        // Folders end in "/". An unreadable folder is marked, but its children are still printed.
        if (entry.IsFolder())
            out += entry.readable ? "/" : "/ (damaged: cannot be read)";
        out += '\n';
        if (entry.IsFolder())
            PrintLevel(entry.children, name + "/", codec, out);
    }
}

} // namespace

int RunList(const ListOptions& options, std::string& error)
{
    EntryNameCodec codec(options.namesCodePage);
    OpenedArchive opened;
    ArchiveTree tree;
    // OpenAndRead has already put the reason in `error`, which the caller reports.
    if (!opened.OpenAndRead(options.archive, codec, tree, error))
        return kExitFailure;

    std::string out;
    char line[160];
    std::snprintf(line, sizeof line, "%-11s %14s  %-19s  %s\n", "type", "length", "time (UTC)", "name");
    out += line;
    PrintLevel(tree.entries, "", codec, out);
    std::snprintf(line, sizeof line, "%llu files, %llu folders, %llu bytes\n",
        static_cast<unsigned long long>(tree.fileCount), static_cast<unsigned long long>(tree.folderCount),
        static_cast<unsigned long long>(tree.totalBytes));
    out += line;
    // A short write or a failed flush turns into the failure status instead of a listing that is
    // silently incomplete.
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        error = "cannot write the list to standard output";
        return kExitFailure;
    }
    return kExitSuccess;
}

} // namespace archive_tool
