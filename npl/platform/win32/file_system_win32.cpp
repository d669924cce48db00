/*
 * Carries out the library's file-system queries and changes, such as status and stamps, folders,
 * removal, exclusive creation, links, renames, free space and listing, through the wide-character
 * Win32 calls, along with two process checks. Operations on files and folders begin by returning
 * any pending injected fault of their kind. Those that hand a path to the system then refuse an
 * empty one, or one that holds a NUL, as BadName. They call the system with a QuietErrors object
 * alive and turn a failure's GetLastError code into a FileSystemResult through FileSystemResultOf.
 * StampOf and SetModificationTime share the two constants that convert between FILETIME ticks and
 * Unix seconds.
 */
#include <windows.h>

#include "npl/platform/fault_injection.h"
#include "npl/platform/file_system.h"
#include "npl/platform/scope_exit.h"
#include "npl/platform/win32/file_system_error.h"
#include "npl/platform/win32/quiet_errors.h"

namespace npl::platform {

namespace {

const wchar_t* Wide(const std::u16string& path) { return reinterpret_cast<const wchar_t*>(path.c_str()); }

// c_str would cut the path at an embedded NUL, so the system would be handed a different, shorter
// name; such paths are refused instead.
bool Usable(const std::u16string& path) { return !path.empty() && path.find(u'\0') == std::u16string::npos; }

// Must be called straight on the system call's result, before anything else can overwrite the
// last-error code.
FileSystemResult Result(BOOL succeeded)
{
    return succeeded ? FileSystemResult::Ok : FileSystemResultOf(GetLastError());
}

HANDLE Handle(DiskFileHandle file) { return reinterpret_cast<HANDLE>(file); }

// FILETIME counts 100 ns from 1601-01-01; the span to 1970 is 11,644,473,600 seconds.
constexpr std::int64_t kEpochDifference = 11644473600LL;
constexpr std::uint64_t kTicksPerSecond = 10000000;

// Windows keeps no change time apart from the modification time; the stamp repeats it.
FileStamp StampOf(DWORD lengthHigh, DWORD lengthLow, FILETIME modified)
{
    FileStamp stamp;
    stamp.length = static_cast<std::uint64_t>(lengthHigh) << 32 | lengthLow;
    std::uint64_t ticks = static_cast<std::uint64_t>(modified.dwHighDateTime) << 32 | modified.dwLowDateTime;
    // Example: ticks 116444736000000015 gives 11644473600 whole seconds, so modifiedSeconds is 0,
    // and remainder 15, so 1500 nanoseconds. Times before 1970 give negative seconds.
    stamp.modifiedSeconds = static_cast<std::int64_t>(ticks / kTicksPerSecond) - kEpochDifference;
    stamp.modifiedNanoseconds = static_cast<std::uint32_t>(ticks % kTicksPerSecond) * 100;
    stamp.changedSeconds = stamp.modifiedSeconds;
    stamp.changedNanoseconds = stamp.modifiedNanoseconds;
    return stamp;
}

} // namespace

// Codes not listed map to Failed; several codes share one result, so the exact cause is lost.
FileSystemResult FileSystemResultOf(DWORD error)
{
    switch (error) {
    case ERROR_SUCCESS:
        return FileSystemResult::Ok;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
        return FileSystemResult::NotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return FileSystemResult::AlreadyExists;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return FileSystemResult::AccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        return FileSystemResult::InUse;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return FileSystemResult::NoSpace;
    case ERROR_DIR_NOT_EMPTY:
        return FileSystemResult::NotEmpty;
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_PATHNAME:
        return FileSystemResult::BadName;
    default:
        return FileSystemResult::Failed;
    }
}

FileSystemResult GetPathStatus(const std::u16string& path, PathStatus* status)
{
    // An injected fault leaves `status` untouched; every later path clears it first.
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::Status); injected != FileSystemResult::Ok)
        return injected;
    *status = PathStatus {};
    if (!Usable(path))
        return FileSystemResult::BadName;
    QuietErrors quiet;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Wide(path), GetFileExInfoStandard, &data)) {
        DWORD error = GetLastError();
        // A missing path is not an error here: the answer is Ok with the cleared PathStatus. Other
        // failures are mapped.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileSystemResult::Ok
                                                                              : FileSystemResultOf(error);
    }
    // Junctions, symbolic links and mount points are all reparse points; the attribute is the
    // one test that every file system and every Windows version answers the same way.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        status->kind = PathKind::Link;
    else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        status->kind = PathKind::Folder;
    else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
        status->kind = PathKind::Other;
    else
        status->kind = PathKind::File;
    // The kind is tested in order, reparse point first, so a link to a folder reports Link, not
    // Folder.
    status->readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    return FileSystemResult::Ok;
}

FileSystemResult GetFileStamp(const std::u16string& path, FileStamp* stamp)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::Status); injected != FileSystemResult::Ok)
        return injected;
    if (!Usable(path))
        return FileSystemResult::BadName;
    QuietErrors quiet;
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Unlike GetPathStatus, a missing path gives NotFound here.
    if (!GetFileAttributesExW(Wide(path), GetFileExInfoStandard, &data))
        return FileSystemResultOf(GetLastError());
    *stamp = StampOf(data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
    return FileSystemResult::Ok;
}

FileSystemResult GetOpenFileStamp(DiskFileHandle file, FileStamp* stamp)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::Status); injected != FileSystemResult::Ok)
        return injected;
    BY_HANDLE_FILE_INFORMATION data;
    // No validity check on `file`: an invalid handle reaches the system and its error is mapped.
    if (!GetFileInformationByHandle(Handle(file), &data))
        return FileSystemResultOf(GetLastError());
    *stamp = StampOf(data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
    return FileSystemResult::Ok;
}

FileSystemResult CreateFolder(const std::u16string& path)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::FolderCreate); injected != FileSystemResult::Ok)
        return injected;
    if (!Usable(path))
        return FileSystemResult::BadName;
    QuietErrors quiet;
    return Result(CreateDirectoryW(Wide(path), nullptr));
}

FileSystemResult RemoveFolder(const std::u16string& path)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::Delete); injected != FileSystemResult::Ok)
        return injected;
    if (!Usable(path))
        return FileSystemResult::BadName;
    QuietErrors quiet;
    return Result(RemoveDirectoryW(Wide(path)));
}

FileSystemResult RemoveFile(const std::u16string& path)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::Delete); injected != FileSystemResult::Ok)
        return injected;
    if (!Usable(path))
        return FileSystemResult::BadName;
    QuietErrors quiet;
    return Result(DeleteFileW(Wide(path)));
}

FileSystemResult CreateNewFile(const std::u16string& path, DiskFile* file)
{
    // Any file the caller held is closed first, so after every failure, an injected one included,
    // `file` owns nothing.
    file->Close();
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::FileCreate); injected != FileSystemResult::Ok)
        return injected;
    if (!Usable(path))
        return FileSystemResult::BadName;
    QuietErrors quiet;
    // CREATE_NEW fails on anything already there, a symbolic link included, so nothing is
    // written through a planted link.
    HANDLE handle = CreateFileW(Wide(path), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return FileSystemResultOf(GetLastError());
    *file = DiskFile(reinterpret_cast<DiskFileHandle>(handle));
    return FileSystemResult::Ok;
}

FileSystemResult FlushFile(DiskFileHandle file)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::FileFlush); injected != FileSystemResult::Ok)
        return injected;
    return Result(FlushFileBuffers(Handle(file)));
}

// Both arguments are ignored: only an injected SetTimes fault makes this fail, otherwise it is Ok.
FileSystemResult CopyOwnerAndMode(const std::u16string&, DiskFileHandle)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::SetTimes); injected != FileSystemResult::Ok)
        return injected;
    return FileSystemResult::Ok;
}

FileSystemResult AddHardLink(const std::u16string& existing, const std::u16string& link)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::Link); injected != FileSystemResult::Ok)
        return injected;
    if (!Usable(existing) || !Usable(link))
        return FileSystemResult::BadName;
    QuietErrors quiet;
    // CreateHardLinkW takes the new name first and the existing file second, the reverse of this
    // function's parameters.
    return Result(CreateHardLinkW(Wide(link), Wide(existing), nullptr));
}

FileSystemResult RenameReplacing(const std::u16string& from, const std::u16string& to)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::Rename); injected != FileSystemResult::Ok)
        return injected;
    if (!Usable(from) || !Usable(to))
        return FileSystemResult::BadName;
    QuietErrors quiet;
    // Write-through makes the call return only after the move is on disk; an existing `to` is
    // replaced.
    return Result(MoveFileExW(Wide(from), Wide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
}

FileSystemResult RenameNoReplace(const std::u16string& from, const std::u16string& to)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::Rename); injected != FileSystemResult::Ok)
        return injected;
    if (!Usable(from) || !Usable(to))
        return FileSystemResult::BadName;
    QuietErrors quiet;
    // Without the replace flag an existing `to` makes the move fail, which maps to AlreadyExists.
    return Result(MoveFileExW(Wide(from), Wide(to), MOVEFILE_WRITE_THROUGH));
}

FileSystemResult CheckFileReplaceable(const std::u16string& path)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::Status); injected != FileSystemResult::Ok)
        return injected;
    if (!Usable(path))
        return FileSystemResult::BadName;
    QuietErrors quiet;
    DWORD attributes = GetFileAttributesW(Wide(path));
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FileSystemResultOf(GetLastError());
    // A read-only file is AccessDenied without any open attempt.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        return FileSystemResult::AccessDenied;
    // Replacing a file deletes it: an open that asks for delete access, with every sharing
    // allowed, is refused exactly when another program holds the file without letting go.
    HANDLE handle = CreateFileW(Wide(path), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return FileSystemResultOf(GetLastError());
    // The handle is closed at once: the answer holds only for that moment.
    CloseHandle(handle);
    return FileSystemResult::Ok;
}

FileSystemResult GetAvailableSpace(const std::u16string& path, std::uint64_t* bytes)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::Status); injected != FileSystemResult::Ok)
        return injected;
    if (!Usable(path))
        return FileSystemResult::BadName;
    QuietErrors quiet;
    ULARGE_INTEGER available;
    // The second argument is the space available to this caller, which accounts for quotas.
    if (!GetDiskFreeSpaceExW(Wide(path), &available, nullptr, nullptr))
        return FileSystemResultOf(GetLastError());
    *bytes = available.QuadPart;
    return FileSystemResult::Ok;
}

FileSystemResult SetModificationTime(const std::u16string& path, std::int64_t seconds)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::SetTimes); injected != FileSystemResult::Ok)
        return injected;
    if (!Usable(path))
        return FileSystemResult::BadName;
    // The lower bound is FILETIME 0, in the year 1601. The upper bound keeps (seconds +
    // kEpochDifference) * 10,000,000 below 2^63: 911644473600 * 10^7 is about 9.12e18. Example:
    // seconds 0 gives ticks 116444736000000000.
    if (seconds < -kEpochDifference || seconds > 900000000000LL)
        return FileSystemResult::Failed;
    auto ticks = static_cast<std::uint64_t>(seconds + kEpochDifference) * kTicksPerSecond;
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    QuietErrors quiet;
    // Backup semantics open folders as well as files.
    HANDLE handle
        = CreateFileW(Wide(path), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return FileSystemResultOf(GetLastError());
    // Null creation and access times leave those times unchanged; only the write time is set.
    BOOL done = SetFileTime(handle, nullptr, nullptr, &time);
    // Saved before CloseHandle, which may overwrite the last-error code.
    DWORD error = GetLastError();
    CloseHandle(handle);
    return done ? FileSystemResult::Ok : FileSystemResultOf(error);
}

FileSystemResult ListFolder(
    const std::u16string& path, void (*visit)(const std::u16string& name, void* context), void* context)
{
    if (const FileSystemResult injected = TakeInjectedFault(FaultKind::Status); injected != FileSystemResult::Ok)
        return injected;
    if (!Usable(path))
        return FileSystemResult::BadName;
    std::u16string pattern = path;
    // Usable guarantees a non-empty path, so back() has a character. Both "C:\d" and "C:\d\"
    // become "C:\d\*".
    if (pattern.back() != u'\\' && pattern.back() != u'/')
        pattern += u'\\';
    pattern += u'*';
    QuietErrors quiet;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Wide(pattern), &data);
    if (find == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // ERROR_FILE_NOT_FOUND means the pattern matched nothing, so the folder counts as empty:
        // Ok with no visits. A missing folder gives ERROR_PATH_NOT_FOUND and maps to NotFound.
        return error == ERROR_FILE_NOT_FOUND ? FileSystemResult::Ok : FileSystemResultOf(error);
    }
    // The visitor may throw (out of memory while it keeps the name).
    const ScopeExit closeSearch([find] { FindClose(find); });
    do {
        std::u16string name(reinterpret_cast<const char16_t*>(data.cFileName));
        // Names reach the visitor in the order the system gives them.
        if (name != u"." && name != u"..")
            visit(name, context);
    } while (FindNextFileW(find, &data));
    return FileSystemResult::Ok;
}

std::uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

bool IsProcessRunning(std::uint32_t id)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED; // there, but not ours to look at
    // A process handle is signalled once the process has ended, so a zero-length wait that times
    // out means it still runs; a failed wait counts as not running.
    bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

} // namespace npl::platform
