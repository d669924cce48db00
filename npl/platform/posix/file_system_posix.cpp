/*
 * Carries out the file services on POSIX. Each call first takes any injected test fault for its
 * kind, then converts the UTF-16 paths to native bytes (BadName when that fails), makes one or two
 * system calls and maps errno through FileSystemResultOfErrno. Stamps come from stat or fstat
 * through StampOf. The steps for replacing a file are built from an exclusive open, fsync, fchown
 * and fchmod, link, rename and unlink. Process queries use getpid and kill with signal 0.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "npl/platform/fault_injection.h"
#include "npl/platform/file_system.h"
#include "npl/platform/posix/file_system_error.h"
#include "npl/platform/scope_exit.h"
#include "npl/platform/text_encoding.h"
#include "posix_path.h"

namespace npl::platform {

namespace {

FileSystemResult Result(int systemResult)
{
    // errno is read only on failure; callers pass the 0 or -1 return of the system call directly.
    return systemResult == 0 ? FileSystemResult::Ok : FileSystemResultOfErrno(errno);
}

int Descriptor(DiskFileHandle file) { return static_cast<int>(file); }

// st_ctim is the inode change time, which also moves on chmod, rename or link, so two versions can
// differ here even with equal length and modification time.
FileStamp StampOf(const struct stat& info)
{
    FileStamp stamp;
    stamp.length = static_cast<std::uint64_t>(info.st_size);
    stamp.modifiedSeconds = info.st_mtim.tv_sec;
    stamp.modifiedNanoseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
    stamp.changedSeconds = info.st_ctim.tv_sec;
    stamp.changedNanoseconds = static_cast<std::uint32_t>(info.st_ctim.tv_nsec);
    return stamp;
}

} // namespace

FileSystemResult FileSystemResultOfErrno(int error)
{
    switch (error) {
    case 0:
        return FileSystemResult::Ok;
    case ENOENT:
    case ENOTDIR:
        return FileSystemResult::NotFound;
    case EEXIST:
    case ELOOP: // O_NOFOLLOW met a link: something is there
        return FileSystemResult::AlreadyExists;
    case EACCES:
    case EPERM:
    case EROFS:
        return FileSystemResult::AccessDenied;
    case ETXTBSY:
    case EBUSY:
        return FileSystemResult::InUse;
    case ENOSPC:
    case EDQUOT:
    // EFBIG, a file grown past the size the system allows, is grouped with a full disk.
    case EFBIG:
        return FileSystemResult::NoSpace;
    case ENOTEMPTY:
        return FileSystemResult::NotEmpty;
    // Both mean that the path cannot be spelled for this system.
    case ENAMETOOLONG:
    case EILSEQ:
        return FileSystemResult::BadName;
    default:
        return FileSystemResult::Failed;
    }
}

FileSystemResult GetPathStatus(const std::u16string& path, PathStatus* status)
{
    // An injected fault is returned as it is, before the path is even converted.
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::Status); injected != FileSystemResult::Ok)
        return injected;
    std::string native;
    if (!ToPosixPath(path, native))
        return FileSystemResult::BadName;
    struct stat info;
    *status = PathStatus {};
    if (lstat(native.c_str(), &info) != 0)
        return errno == ENOENT ? FileSystemResult::Ok : FileSystemResultOfErrno(errno);
    if (S_ISLNK(info.st_mode))
        status->kind = PathKind::Link;
    else if (S_ISDIR(info.st_mode))
        status->kind = PathKind::Folder;
    else if (S_ISREG(info.st_mode))
        status->kind = PathKind::File;
    else
        status->kind = PathKind::Other;
    // readOnly only when no write bit is set at all: mode 0444 is read-only, while 0644 is not,
    // whichever user this process runs as.
    status->readOnly = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    return FileSystemResult::Ok;
}

FileSystemResult GetFileStamp(const std::u16string& path, FileStamp* stamp)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::Status); injected != FileSystemResult::Ok)
        return injected;
    std::string native;
    if (!ToPosixPath(path, native))
        return FileSystemResult::BadName;
    struct stat info;
    // Unlike GetPathStatus, stat follows a link at the end of the path.
    if (stat(native.c_str(), &info) != 0)
        return FileSystemResultOfErrno(errno);
    *stamp = StampOf(info);
    return FileSystemResult::Ok;
}

FileSystemResult GetOpenFileStamp(DiskFileHandle file, FileStamp* stamp)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::Status); injected != FileSystemResult::Ok)
        return injected;
    struct stat info;
    // fstat reads the open file itself, so a file renamed over its name meanwhile does not change
    // the answer.
    if (fstat(Descriptor(file), &info) != 0)
        return FileSystemResultOfErrno(errno);
    *stamp = StampOf(info);
    return FileSystemResult::Ok;
}

FileSystemResult CreateFolder(const std::u16string& path)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::FolderCreate); injected != FileSystemResult::Ok)
        return injected;
    std::string native;
    if (!ToPosixPath(path, native))
        return FileSystemResult::BadName;
    // The 0777 mode is narrowed by the process umask; anything already at the path, a link
    // included, gives EEXIST and so AlreadyExists.
    return Result(mkdir(native.c_str(), 0777));
}

FileSystemResult RemoveFolder(const std::u16string& path)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::Delete); injected != FileSystemResult::Ok)
        return injected;
    std::string native;
    if (!ToPosixPath(path, native))
        return FileSystemResult::BadName;
    if (rmdir(native.c_str()) == 0)
        return FileSystemResult::Ok;
    // Systems may report a non-empty folder as EEXIST or as ENOTEMPTY; both come out as NotEmpty.
    return errno == EEXIST ? FileSystemResult::NotEmpty : FileSystemResultOfErrno(errno);
}

FileSystemResult RemoveFile(const std::u16string& path)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::Delete); injected != FileSystemResult::Ok)
        return injected;
    std::string native;
    if (!ToPosixPath(path, native))
        return FileSystemResult::BadName;
    // unlink removes a link itself, never its target.
    return Result(unlink(native.c_str()));
}

FileSystemResult CreateNewFile(const std::u16string& path, DiskFile* file)
{
    // Any file held is closed first, so on every failure below `*file` owns none.
    file->Close();
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::FileCreate); injected != FileSystemResult::Ok)
        return injected;
    std::string native;
    if (!ToPosixPath(path, native))
        return FileSystemResult::BadName;
    // Private until it replaces its destination, which then passes its own mode on.
    int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // O_EXCL with O_CREAT fails for anything at the path, and O_NOFOLLOW makes a link there fail
    // too (ELOOP), both mapped to AlreadyExists.
    if (fd < 0)
        return FileSystemResultOfErrno(errno);
    *file = DiskFile(fd);
    return FileSystemResult::Ok;
}

FileSystemResult FlushFile(DiskFileHandle file)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::FileFlush); injected != FileSystemResult::Ok)
        return injected;
    // fsync writes both the data and the metadata of the file.
    return Result(fsync(Descriptor(file)));
}

FileSystemResult CopyOwnerAndMode(const std::u16string& model, DiskFileHandle file)
{
    // This step draws injected faults of the SetTimes kind.
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::SetTimes); injected != FileSystemResult::Ok)
        return injected;
    std::string native;
    if (!ToPosixPath(model, native))
        return FileSystemResult::BadName;
    struct stat info;
    // lstat reads the model itself, not the target of a link standing in its place.
    if (lstat(native.c_str(), &info) != 0)
        return FileSystemResultOfErrno(errno);
    // Only a privileged process may give a file away; an ordinary one keeps its own owner, as
    // a copy it made would have.
    if (fchown(Descriptor(file), info.st_uid, info.st_gid) != 0 && errno != EPERM)
        return FileSystemResultOfErrno(errno);
    // The 07777 mask keeps the permission, set-id and sticky bits and drops the file-type bits of
    // st_mode.
    return Result(fchmod(Descriptor(file), info.st_mode & 07777));
}

FileSystemResult AddHardLink(const std::u16string& existing, const std::u16string& link)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::Link); injected != FileSystemResult::Ok)
        return injected;
    std::string from;
    std::string to;
    if (!ToPosixPath(existing, from) || !ToPosixPath(link, to))
        return FileSystemResult::BadName;
    // An existing `link` gives EEXIST; the two paths on different volumes give EXDEV, which maps
    // to Failed.
    return Result(::link(from.c_str(), to.c_str()));
}

FileSystemResult RenameReplacing(const std::u16string& from, const std::u16string& to)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::Rename); injected != FileSystemResult::Ok)
        return injected;
    std::string source;
    std::string target;
    if (!ToPosixPath(from, source) || !ToPosixPath(to, target))
        return FileSystemResult::BadName;
    struct stat info;
    // rename() would also replace an empty folder; a folder is never a file's destination.
    if (lstat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return FileSystemResult::AccessDenied;
    // rename swaps in the new file in one step, so anyone opening the target meets either the old
    // file or the new one.
    return Result(rename(source.c_str(), target.c_str()));
}

FileSystemResult RenameNoReplace(const std::u16string& from, const std::u16string& to)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::Rename); injected != FileSystemResult::Ok)
        return injected;
    std::string source;
    std::string target;
    if (!ToPosixPath(from, source) || !ToPosixPath(to, target))
        return FileSystemResult::BadName;
    // A hard link and an unlink never replace what is at the target, unlike a plain rename.
    if (::link(source.c_str(), target.c_str()) != 0)
        return FileSystemResultOfErrno(errno);
    // When unlink fails, the file stays reachable under both names and the unlink error is
    // returned.
    return Result(unlink(source.c_str()));
}

FileSystemResult CheckFileReplaceable(const std::u16string& path)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::Status); injected != FileSystemResult::Ok)
        return injected;
    std::string native;
    if (!ToPosixPath(path, native))
        return FileSystemResult::BadName;
    struct stat info;
    // POSIX needs only the file to be there: lstat succeeding gives Ok, and a missing file gives
    // NotFound.
    return Result(lstat(native.c_str(), &info));
}

FileSystemResult GetAvailableSpace(const std::u16string& path, std::uint64_t* bytes)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::Status); injected != FileSystemResult::Ok)
        return injected;
    std::string native;
    if (!ToPosixPath(path, native))
        return FileSystemResult::BadName;
    struct statvfs info;
    if (statvfs(native.c_str(), &info) != 0)
        return FileSystemResultOfErrno(errno);
    *bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    return FileSystemResult::Ok;
}

FileSystemResult SetModificationTime(const std::u16string& path, std::int64_t seconds)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::SetTimes); injected != FileSystemResult::Ok)
        return injected;
    std::string native;
    if (!ToPosixPath(path, native))
        return FileSystemResult::BadName;
    struct timespec times[2];
    // UTIME_OMIT leaves the access time as it is, and tv_sec is then ignored.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    // Only whole seconds are set; the nanoseconds become 0.
    times[1].tv_nsec = 0;
    // AT_SYMLINK_NOFOLLOW sets the times of a link itself rather than of its target.
    return Result(utimensat(AT_FDCWD, native.c_str(), times, AT_SYMLINK_NOFOLLOW));
}

FileSystemResult ListFolder(
    const std::u16string& path, void (*visit)(const std::u16string& name, void* context), void* context)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::Status); injected != FileSystemResult::Ok)
        return injected;
    std::string native;
    if (!ToPosixPath(path, native))
        return FileSystemResult::BadName;
    DIR* folder = opendir(native.c_str());
    if (folder == nullptr)
        return FileSystemResultOfErrno(errno);
    // The visitor may throw (out of memory while it keeps the name).
    const ScopeExit closeFolder([folder] { closedir(folder); });
    // One buffer is reused for every entry; the visitor gets a reference to it only for the length
    // of its call.
    std::u16string name;
    while (const dirent* entry = readdir(folder)) {
        std::string bytes = entry->d_name;
        if (bytes == "." || bytes == "..")
            continue;
        // 65001 is the UTF-8 code page; entries whose bytes are not valid UTF-8 are skipped.
        if (DecodeCodePage(65001, bytes.data(), bytes.size(), name))
            visit(name, context);
    }
    return FileSystemResult::Ok;
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

bool IsProcessRunning(std::uint32_t id)
{
    // 0 would signal the caller's own process group, and ids above 0x7FFFFFFF would become
    // negative pid_t values that address groups; both are refused.
    if (id == 0 || id > 0x7FFFFFFFu)
        return false;
    // Signal 0 only checks that the process exists; EPERM means that it exists but this process
    // may not signal it.
    return kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

} // namespace npl::platform
