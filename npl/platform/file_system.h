// Files and folders named by UTF-16 paths: what a path names (without following links), and the
// steps that replace files safely (create exclusively, flush, link, rename, remove). Windows
// receives the paths as they are; POSIX receives them as UTF-8 bytes, with '\' and '/' both
// taken as separators. Each call translates one request and reports what the system answered;
// what a failure means is decided above this layer.
#pragma once

#include <cstdint>
#include <string>

#include "npl/platform/disk_file.h"

namespace npl::platform {

/// What the system answered, reduced to the cases callers tell apart.
enum class FileSystemResult {
    Ok = 0,
    NotFound, ///< the path, or a folder on the way to it, does not exist
    AlreadyExists,
    AccessDenied, ///< permissions, a read-only file or medium
    InUse, ///< another process holds the file open in a way that forbids the request
    NoSpace, ///< the disk or the user's quota is full
    NotEmpty, ///< a folder to be removed still holds something
    BadName, ///< the path cannot be spelled for the system (an unpaired surrogate, a zero)
    Failed, ///< anything else
};

/// A short English phrase for a result ("no space left", "access denied").
[[nodiscard]] const char* DescribeFileSystemResult(FileSystemResult result);

enum class PathKind {
    Missing,
    File,
    Folder,
    /// A symbolic link, a junction or any other reparse point, whatever it points at: following
    /// it could lead out of the folder it stands in.
    Link,
    Other, ///< a device, a pipe, a socket
};

struct PathStatus {
    PathKind kind = PathKind::Missing;
    bool readOnly = false; ///< the read-only attribute; on POSIX, no write permission bits at all
};

/// What `path` names, without following a link at its end. Ok with the kind (Missing included),
/// or the reason the system could not say (a folder on the way that is not searchable).
[[nodiscard]] FileSystemResult GetPathStatus(const std::u16string& path, PathStatus* status);

/// What tells one version of a file from another: its length and its modification and change
/// times (seconds since 1970-01-01 00:00:00 UTC, any year, and nanoseconds). Windows has no
/// change time here and repeats the modification time.
struct FileStamp {
    std::uint64_t length = 0;
    std::int64_t modifiedSeconds = 0;
    std::uint32_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::uint32_t changedNanoseconds = 0;

    [[nodiscard]] bool operator==(const FileStamp&) const = default;
};

/// The stamp of the file `path`, a link at its end followed.
[[nodiscard]] FileSystemResult GetFileStamp(const std::u16string& path, FileStamp* stamp);

/// The stamp of the open file `file`: the version being read through it, even when its name
/// has been taken by another file meanwhile.
[[nodiscard]] FileSystemResult GetOpenFileStamp(DiskFileHandle file, FileStamp* stamp);

/// Creates the folder `path`; its parent must exist. AlreadyExists when anything is there.
[[nodiscard]] FileSystemResult CreateFolder(const std::u16string& path);

/// Removes the empty folder `path` (NotEmpty otherwise); a link is not followed.
[[nodiscard]] FileSystemResult RemoveFolder(const std::u16string& path);

/// Removes the file or link `path` (never a folder).
[[nodiscard]] FileSystemResult RemoveFile(const std::u16string& path);

/// Creates the file `path` for writing, failing (AlreadyExists) when anything is there, a link
/// included, so that nothing planted under that name is ever written through. No other process
/// may open it meanwhile on Windows. On Ok, `*file` owns the new file; otherwise it owns none.
[[nodiscard]] FileSystemResult CreateNewFile(const std::u16string& path, DiskFile* file);

/// Writes the file's data and metadata through to the disk, so that a power cut after this
/// cannot leave the file shorter or emptier than it is now.
[[nodiscard]] FileSystemResult FlushFile(DiskFileHandle file);

/// Gives `file` the owner and permission bits of the existing file `model` (POSIX); Windows
/// keeps neither, and answers Ok. Owner changes that the process may not make are skipped.
[[nodiscard]] FileSystemResult CopyOwnerAndMode(const std::u16string& model, DiskFileHandle file);

/// Makes `link` a second name (a hard link) of the existing file `existing`. Fails on file
/// systems without hard links.
[[nodiscard]] FileSystemResult AddHardLink(const std::u16string& existing, const std::u16string& link);

/// Renames `from` to `to` in one step, replacing a file (not a folder) at `to`: whoever opens
/// `to` meets either the old file or the new one. The two must be on one volume.
[[nodiscard]] FileSystemResult RenameReplacing(const std::u16string& from, const std::u16string& to);

/// Renames `from` to `to` only when nothing is at `to`.
[[nodiscard]] FileSystemResult RenameNoReplace(const std::u16string& from, const std::u16string& to);

/// Whether the existing file `path` could be replaced right now: on Windows, AccessDenied for
/// the read-only attribute and InUse when another process holds it open without letting it be
/// deleted; POSIX files never refuse.
[[nodiscard]] FileSystemResult CheckFileReplaceable(const std::u16string& path);

/// The bytes the caller may still write on the volume that holds the folder `path`.
[[nodiscard]] FileSystemResult GetAvailableSpace(const std::u16string& path, std::uint64_t* bytes);

/// Sets the modification time of the file or folder `path` (a link at the end is not followed)
/// to `seconds` since 1970-01-01 00:00:00 UTC.
[[nodiscard]] FileSystemResult SetModificationTime(const std::u16string& path, std::int64_t seconds);

/// Calls `visit(name, context)` for every entry of the folder `path` except "." and "..", with
/// the name in UTF-16; names the system cannot give in UTF-16 are passed over.
[[nodiscard]] FileSystemResult ListFolder(
    const std::u16string& path, void (*visit)(const std::u16string& name, void* context), void* context);

/// The current process's id, and whether a process with the id `id` is running on this machine.
[[nodiscard]] std::uint32_t CurrentProcessId();
[[nodiscard]] bool IsProcessRunning(std::uint32_t id);

} // namespace npl::platform
