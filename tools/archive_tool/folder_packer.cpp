// The folder packer: the scanned tree written entry by entry, each file read in blocks and
// checked afterwards against the stamp it had when it was scanned.
#include "tools/archive_tool/folder_packer.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "archive/tovra_archive.h"
#include "npl/platform/disk_file.h"
#include "tools/archive_tool/archive_tree.h"
#include "tools/archive_tool/path_text.h"

namespace archive_tool {

namespace {

constexpr std::size_t kBlockSize = 65536;

/// The entry list of one folder, in the scan's (the archive's) name order, so that every entry
/// is appended at constant cost. Files are stored as `encodeType` says.
bool BuildList(const std::vector<SourceEntry>& entries, std::uint32_t encodeType, TOVRAArchive::EDirectory& list)
{
    for (const SourceEntry& entry : entries) {
        FileInfo info;
        if (info.SetName(entry.entryName.c_str()) != 0)
            return false;
        info.attribute = entry.isFolder ? FileInfo::AttributeDirectory : 0;
        info.encodeType = entry.isFolder ? FileInfo::EncodeRaw : encodeType;
        info.length = entry.isFolder ? 0 : entry.length;
        info.time = ToFileTime(entry.time);
        if (list.AddEntry(info) != 0)
            return false;
    }
    return true;
}

/// A source file open for reading; others may still read and write it meanwhile, as they could
/// before the run.
npl::platform::DiskFile OpenSource(const std::u16string& path)
{
    return npl::platform::OpenDiskFileWide(path.c_str(), npl::platform::DiskAccessRead,
        npl::platform::DiskShareRead | npl::platform::DiskShareWrite, npl::platform::DiskCreation::OpenExisting);
}

class Packer {
public:
    Packer(TOVRAArchive& archive, const PackOptions& options, ProgressBar& progress, std::string& error)
        : archive_(archive)
        , options_(options)
        , progress_(progress)
        , error_(error)
        , buffer_(kBlockSize)
    {
    }

    bool PackLevel(const std::vector<SourceEntry>& entries)
    {
        for (const SourceEntry& entry : entries) {
            if (entry.isFolder ? !PackFolder(entry) : !PackFile(entry))
                return false;
        }
        return true;
    }

private:
    bool PackFolder(const SourceEntry& entry)
    {
        TOVRAArchive::EDirectory list;
        if (!BuildList(entry.children, options_.encodeType, list))
            return Fail("out of memory while listing " + DisplayText(entry.path));
        if (archive_.DescendDirectory(entry.entryName.c_str(), &list) != 0)
            return Fail("cannot write the folder " + DisplayText(entry.path) + " to the archive");
        if (!PackLevel(entry.children))
            return false;
        if (archive_.AscendDirectory() != 0)
            return Fail("cannot finish the folder " + DisplayText(entry.path) + " in the archive");
        return true;
    }

    bool PackFile(const SourceEntry& entry)
    {
        const npl::platform::DiskFile input = OpenSource(entry.path);
        if (!input.IsOpen())
            return Fail("cannot open " + DisplayText(entry.path));
        if (archive_.OpenEntry(entry.entryName.c_str(), options_.password.c_str(), 0) != 0)
            return Fail("cannot start the entry for " + DisplayText(entry.path) + " in the archive");
        // The scanned length is what the directory lists, so exactly that much is read; a file
        // that grew or shrank since shows in its stamp below.
        std::uint64_t total = 0;
        bool readFailed = false;
        while (total < entry.length) {
            auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer_.size(), entry.length - total));
            std::uint32_t got = npl::platform::ReadDiskFile(input.Get(), buffer_.data(), want);
            if (got == 0) {
                readFailed = true;
                break;
            }
            if (archive_.Write(buffer_.data(), got) != got) {
                archive_.CloseEntry();
                return Fail("cannot write to the archive (is the disk full?)");
            }
            total += got;
            progress_.AddBytes(got);
        }
        bool finished = archive_.CloseEntry() == 0;
        if (!finished)
            return Fail("cannot finish the entry for " + DisplayText(entry.path) + " in the archive");
        // A file rewritten since the scan, even at the same length, would be packed as neither
        // version; the stamp of the file as it was read tells.
        npl::platform::FileStamp after;
        bool unchanged = npl::platform::GetOpenFileStamp(input.Get(), &after) == npl::platform::FileSystemResult::Ok
            && after == entry.stamp;
        if (!unchanged)
            return Fail(DisplayText(entry.path) + " changed while it was being packed");
        if (readFailed)
            return Fail("cannot read " + DisplayText(entry.path));
        progress_.AddFile();
        return true;
    }

    bool Fail(std::string message) { return archive_tool::Fail(error_, std::move(message)); }

    TOVRAArchive& archive_;
    const PackOptions& options_;
    ProgressBar& progress_;
    std::string& error_;
    std::vector<char> buffer_;
};

} // namespace

bool LiesInside(const std::filesystem::path& file, const std::filesystem::path& folder)
{
    std::error_code ec;
    std::filesystem::path fileFolder = file.parent_path();
    if (fileFolder.empty())
        fileFolder = ".";
    std::filesystem::path real = std::filesystem::canonical(fileFolder, ec);
    if (ec) {
        // Where links cannot be resolved, the absolute form serves: each folder on it is still
        // compared by identity, links followed.
        real = std::filesystem::absolute(fileFolder, ec).lexically_normal();
        if (ec)
            return false; // no such folder: the file cannot be created there at all
    }
    for (std::filesystem::path at = real; !at.empty(); at = at.parent_path()) {
        if (std::filesystem::equivalent(at, folder, ec))
            return true;
        if (at == at.parent_path())
            break;
    }
    return false;
}

bool ScanForPacking(const std::filesystem::path& folder, const PackOptions& options, const char* tool, SourceTree& tree,
    std::string& error)
{
    EntryNameCodec codec(options.namesCodePage);
    ScanOptions scan;
    scan.maxNesting = static_cast<int>(TOVRAArchive::MaxDirectoryDepth);
    scan.followLinks = options.followLinks;
    scan.allowPrefixNames = options.allowPrefixNames;
    ScanReport report;
    bool scanned = ScanFolder(folder, codec, scan, tree, report);
    for (const std::string& warning : report.warnings)
        std::fprintf(stderr, "%s: warning: %s\n", tool, warning.c_str());
    if (!scanned)
        return Fail(error, ListProblems(report.problems, "nothing was packed"));
    return true;
}

bool PackTree(const SourceTree& tree, const PackOptions& options, NPLFileObject& file, const std::string& shown,
    ProgressBar& progress, std::string& error)
{
    TOVRAArchive archive;
    TOVRAArchive::EDirectory root;
    if (!BuildList(tree.entries, options.encodeType, root) || archive.Open(&file, &root) != 0)
        return Fail(error, "cannot start the archive " + shown);
    Packer packer(archive, options, progress, error);
    bool ok = packer.PackLevel(tree.entries);
    progress.Finish();
    // Close writes the directory lists and reports any write of the run that failed.
    bool closed = archive.Close() == 0;
    if (!ok)
        return false;
    if (!closed)
        return Fail(error, "cannot finish the archive " + shown + " (is the disk full?)");
    return true;
}

} // namespace archive_tool
