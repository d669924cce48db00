// `create ARCHIVE DIR`: packs a folder tree. The tree is scanned in full first (names, kinds,
// lengths, times), the archive is written under a temporary name by the extraction's staging
// and only put in place of ARCHIVE once every write has succeeded and reached the disk, so that
// neither a failed run nor a power cut afterwards leaves anything but the old archive or the
// whole new one.
#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "archive/extraction/staging_area.h"
#include "archive/extraction/utf16_text.h"
#include "npl/platform/disk_file.h"
#include "npl/platform/file_system.h"
#include "tools/archive_tool/archive_tree.h"
#include "tools/archive_tool/commands.h"
#include "tools/archive_tool/folder_packer.h"
#include "tools/archive_tool/path_text.h"
#include "tools/archive_tool/progress_bar.h"

namespace archive_tool {

int RunCreate(const CreateOptions& options, std::string& error)
{
    std::optional<std::filesystem::path> folder = PathFromArgument(options.folder);
    std::optional<std::filesystem::path> destination = PathFromArgument(options.archive);
    if (!folder || !destination) {
        error = "ARCHIVE and DIR must not be empty";
        return kExitUsage;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(*destination, ec)) {
        error = DisplayArgument(options.archive) + " is a folder";
        return kExitFailure;
    }
    if (LiesInside(*destination, *folder)) {
        error = "the archive " + DisplayArgument(options.archive) + " would lie inside the folder it packs";
        return kExitFailure;
    }
    SourceTree tree;
    if (!ScanForPacking(*folder, options, "ovra", tree, error))
        return kExitFailure;

    // Messages name the archive the user asked for, never the temporary file.
    std::string shown = DisplayArgument(options.archive);
    std::optional<std::u16string> archiveName = NameFromPath(*destination);
    std::optional<std::u16string> folderName = NameFromPath(destination->parent_path());
    if (!archiveName || !folderName) {
        error = "the archive name " + shown + " cannot be used";
        return kExitFailure;
    }
    npl::platform::PathStatus status;
    bool replacing = npl::platform::GetPathStatus(*archiveName, &status) == npl::platform::FileSystemResult::Ok
        && status.kind == npl::platform::PathKind::File;
    // The staging removes its temporary file on every failure below, and on an interruption.
    extraction::StagingArea staging;
    if (staging.Begin(extraction::WithSeparator(*folderName), *archiveName, replacing)
        != npl::platform::FileSystemResult::Ok) {
        error = "cannot create " + shown;
        return kExitFailure;
    }
    {
        // The archive's writer goes back to finish what it began, so it writes through a file
        // object of its own; the creation flag is what tells the archive to write (the staged
        // file is empty, so the truncation it brings changes nothing).
        const std::u16string temporary = staging.HandOverBegunFile();
        ERawFile file;
        if (file.OpenWide(
                temporary.c_str(), NPLFileObject::modeCreate | NPLFileObject::modeRead | NPLFileObject::modeWrite)
            != 0) {
            error = "cannot create " + shown;
            return kExitFailure;
        }
        std::unique_ptr<ProgressBar> progress = MakeProgressBar(options.noProgress, tree.totalBytes, tree.fileCount);
        bool packed = PackTree(tree, options, file, shown, *progress, error);
        file.Close();
        if (!packed)
            return kExitFailure;
    }
    // Finish gives the new archive the old one's owner and permissions (POSIX); Commit flushes
    // it to disk before it takes the old one's place.
    npl::platform::FileSystemResult result = staging.Finish(false, 0);
    std::u16string failed;
    if (result == npl::platform::FileSystemResult::Ok)
        result = staging.Commit(failed);
    if (result != npl::platform::FileSystemResult::Ok) {
        error = "cannot replace " + shown + ": " + npl::platform::DescribeFileSystemResult(result);
        return kExitFailure;
    }
    staging.DropKeptFiles();
    return kExitSuccess;
}

} // namespace archive_tool
