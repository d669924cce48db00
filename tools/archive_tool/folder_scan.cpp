/*
 * Walks a folder tree into SourceEntry lists that mirror the archive's directories, checking every
 * name before anything is written. ScanLevel lists one folder and describes each item. It then
 * sorts the level in the archive's name order, runs the case and prefix checks, and descends into
 * subfolders. Problems and warnings collect in the ScanReport instead of ending the walk, so one
 * run can report many. The tree's counts and byte total grow as items are described.
 */
#include "tools/archive_tool/folder_scan.h"

#include <algorithm>
#include <system_error>

#include "archive/extraction/archive_tree.h"
#include "archive/extraction/entry_name_check.h"
#include "tools/archive_tool/path_text.h"

namespace archive_tool {

namespace {

class Scanner {
public:
    Scanner(const EntryNameCodec& codec, const ScanOptions& options, SourceTree& tree, ScanReport& report)
        : codec_(codec)
        , options_(options)
        , tree_(tree)
        , report_(report)
    {
    }

    void ScanLevel(const std::filesystem::path& folder, int nesting, std::vector<SourceEntry>& entries)
    {
        std::error_code ec;
        // Errors from opening or advancing the iterator land in ec; the loop stops at the first
        // one, and that level is reported and abandoned.
        std::filesystem::directory_iterator it(folder, ec);
        for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            SourceEntry entry;
            if (Describe(*it, entry))
                entries.push_back(std::move(entry));
        }
        if (ec) {
            Problem("cannot read the folder " + DisplayPath(folder) + ": " + ec.message());
            return;
        }
        // Sorting once per level lets the packer append each directory list in order, and lets the
        // prefix check below rely on neighbours.
        std::sort(entries.begin(), entries.end(),
            [](const SourceEntry& a, const SourceEntry& b) { return CompareEntryNames(a.entryName, b.entryName) < 0; });
        CheckSameFile(entries);
        if (!options_.allowPrefixNames)
            CheckPrefixNames(entries);
        for (SourceEntry& entry : entries) {
            if (!entry.isFolder)
                continue;
            // The scanned folder's own items sit at nesting 0. With maxNesting 3, a folder listed
            // at nesting 3 would open a fourth level, so it is reported and its contents are
            // skipped.
            if (nesting + 1 > options_.maxNesting) {
                Problem(DisplayText(entry.path) + " is nested more than " + std::to_string(options_.maxNesting)
                    + " folders deep");
                continue;
            }
            std::optional<std::filesystem::path> inner = PathFromName(entry.path);
            if (inner)
                ScanLevel(*inner, nesting + 1, entry.children);
            else
                Problem(DisplayText(entry.path) + ": the name cannot be used");
        }
    }

private:
    bool Describe(const std::filesystem::directory_entry& item, SourceEntry& entry)
    {
        const std::filesystem::path& path = item.path();
        std::error_code ec;
        // A link left out is only a warning, not a problem, so on its own it does not make the
        // scan fail.
        if (item.is_symlink(ec) && !options_.followLinks) {
            report_.warnings.push_back(
                "left out the symbolic link " + DisplayPath(path) + " (--follow-links packs what links lead to)");
            return false;
        }
        std::optional<std::u16string> name = NameFromPath(path.filename());
        if (!name)
            return Problem(DisplayPath(path) + ": the name is not valid UTF-8");
        // The name must round-trip through the code page exactly and then pass CheckEntryName from
        // the extraction library, the check used for names on the extracting side.
        std::optional<std::string> entryName = codec_.ToEntryName(*name);
        if (!entryName)
            return Problem(DisplayPath(path) + ": the name cannot be written in code page "
                + std::to_string(codec_.CodePage())
                + (codec_.CodePage() == kNamesShiftJis ? " (use --names utf-8 to keep it)" : ""));
        std::u16string decoded;
        NameProblem problem = CheckEntryName(*entryName, codec_.CodePage(), decoded);
        if (problem != NameProblem::None)
            return Problem(DisplayPath(path) + ": the name " + DescribeNameProblem(problem));
        // The kind comes with the folder listing on most systems; only links cost a look.
        bool isFolder = item.is_directory(ec);
        // is_directory and is_regular_file follow links, so with followLinks a link counts as what
        // it leads to. When it is neither, exists separates a dangling link from some other kind
        // of file.
        bool isFile = !ec && !isFolder && item.is_regular_file(ec);
        if (ec || (!isFolder && !isFile && !item.exists(ec)))
            return Problem(DisplayPath(path) + " is a symbolic link that leads nowhere");
        if (!isFolder && !isFile)
            return Problem(DisplayPath(path) + " is neither a file nor a folder");
        std::optional<std::u16string> widePath = NameFromPath(path);
        npl::platform::FileSystemResult result = widePath ? npl::platform::GetFileStamp(*widePath, &entry.stamp)
                                                          : npl::platform::FileSystemResult::BadName;
        if (result != npl::platform::FileSystemResult::Ok)
            return Problem("cannot read " + DisplayPath(path) + ": " + npl::platform::DescribeFileSystemResult(result));
        if (isFolder) {
            entry.isFolder = true;
            ++tree_.folderCount;
        } else {
            // The length is taken from the stamp that the packer compares again after reading, so
            // a file whose length changed since the scan is caught there.
            entry.length = entry.stamp.length;
            ++tree_.fileCount;
            tree_.totalBytes += entry.length;
        }
        // Seconds of any year the entry format can hold, far past what the file clock spans.
        entry.time = ToEntryTime(extraction::FromUnixSeconds(entry.stamp.modifiedSeconds));
        entry.entryName = std::move(*entryName);
        entry.path = std::move(*widePath);
        // nameStart is where the last component begins in the full wide path; for a path 13 units
        // long ending in the 5-unit name a.txt it is 8.
        entry.nameStart = entry.path.size() - name->size();
        return true;
    }

    // Names that Windows takes for one file: in the archive's order, equal folded names are not
    // always neighbours, so the folded forms are sorted on their own.
    void CheckSameFile(const std::vector<SourceEntry>& entries)
    {
        // Each folded name keeps its index, so a match can name both original entries; sorting the
        // pairs puts equal folded names side by side.
        std::vector<std::pair<std::u16string, std::size_t>> folded;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            folded.emplace_back(extraction::FoldNameCase(std::u16string(entries[i].FileName())), i);
        }
        std::sort(folded.begin(), folded.end());
        for (std::size_t k = 1; k < folded.size(); ++k) {
            if (folded[k].first == folded[k - 1].first)
                Problem(DisplayText(entries[folded[k - 1].second].path) + " and "
                    + DisplayText(entries[folded[k].second].FileName())
                    + " differ only in letter case: one file on Windows, and one name to the archive when the "
                      "letters are ASCII");
        }
    }

    // After a common prefix, the archive's order takes the next byte as unsigned; a reader that
    // takes it as signed orders a byte of 0x80 or above before the end of the shorter name and
    // can miss one of the two.
    void CheckPrefixNames(const std::vector<SourceEntry>& entries)
    {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string& shorter = entries[i].entryName;
            for (std::size_t j = i + 1; j < entries.size(); ++j) {
                const std::string& longer = entries[j].entryName;
                // In sorted order, all names extending entries[i] follow it as one block, so the
                // inner loop stops at the first name that does not extend it.
                if (longer.size() <= shorter.size()
                    || CompareEntryNames(std::string_view(longer).substr(0, shorter.size()), shorter) != 0)
                    break;
                // For "ab" and "ab" followed by byte 0xE9, a signed comparison reads 0xE9 as -23,
                // below the end of the shorter name.
                if (static_cast<unsigned char>(longer[shorter.size()]) >= 0x80)
                    Problem(DisplayText(entries[i].path) + " and " + DisplayText(entries[j].FileName())
                        + ": the second name continues the first with a byte of 0x80 or above, and a reader that "
                          "compares such bytes as signed values can miss one of them (--allow-prefix-names packs "
                          "them anyway)");
            }
        }
    }

    // Always returns false, so a caller can record a problem and refuse the item in one return
    // statement.
    bool Problem(std::string message)
    {
        report_.problems.push_back(std::move(message));
        return false;
    }

    const EntryNameCodec& codec_;
    const ScanOptions& options_;
    SourceTree& tree_;
    ScanReport& report_;
};

} // namespace

bool ScanFolder(const std::filesystem::path& folder, const EntryNameCodec& codec, const ScanOptions& options,
    SourceTree& tree, ScanReport& report)
{
    // The outputs are reset first, so a reused tree or report carries no entries or counts from an
    // earlier scan.
    tree = SourceTree {};
    report = ScanReport {};
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        report.problems.push_back(DisplayPath(folder) + " is not a folder");
        return false;
    }
    Scanner(codec, options, tree, report).ScanLevel(folder, 0, tree.entries);
    // Only problems fail the scan; warnings alone leave it successful.
    return report.problems.empty();
}

} // namespace archive_tool
