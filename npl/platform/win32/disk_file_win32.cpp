/*
 * Opens, reads, writes, seeks and closes files through Win32 handles, carried as the library's
 * DiskFileHandle and owned by DiskFile, whose Close releases a handle at most once. Library
 * access, sharing and creation flags become the Win32 ones before each open. Opens that create a
 * file and every write first consult the fault-injection switches, so they can be made to fail on
 * demand. The operations that take a handle treat kInvalidDiskFile as failure without calling the
 * system, so a failed open can be passed on to later calls.
 */
#include <windows.h>

#include <utility>

#include "npl/platform/disk_file.h"
#include "npl/platform/fault_injection.h"
#include "npl/platform/win32/quiet_errors.h"

namespace npl::platform {

static HANDLE Handle(DiskFileHandle file) { return reinterpret_cast<HANDLE>(file); }

namespace {

struct OpenRequest {
    DWORD access = 0;
    DWORD share = 0;
    DWORD disposition = 0;
};

// Flag bits other than the read and write ones are dropped; any creation other than CreateAlways
// opens an existing file only.
OpenRequest RequestOf(std::uint32_t access, std::uint32_t share, DiskCreation creation)
{
    OpenRequest request;
    if (access & DiskAccessRead)
        request.access |= GENERIC_READ;
    if (access & DiskAccessWrite)
        request.access |= GENERIC_WRITE;
    if (share & DiskShareRead)
        request.share |= FILE_SHARE_READ;
    if (share & DiskShareWrite)
        request.share |= FILE_SHARE_WRITE;
    request.disposition = creation == DiskCreation::CreateAlways ? CREATE_ALWAYS : OPEN_EXISTING;
    return request;
}

// INVALID_HANDLE_VALUE and kInvalidDiskFile are the same value, so a failed open gives an
// owner of no file.
DiskFile Owner(HANDLE file) { return DiskFile(reinterpret_cast<DiskFileHandle>(file)); }

} // namespace

DiskFile OpenDiskFileWide(const char16_t* path, std::uint32_t access, std::uint32_t share, DiskCreation creation)
{
    // The injected fault is checked before the path, and only for CreateAlways; plain opens of
    // existing files are never failed this way.
    if (creation == DiskCreation::CreateAlways && IsFaultInjected(FaultKind::FileCreate))
        return DiskFile();
    // A null path gives an owner of no file.
    if (path == nullptr)
        return DiskFile();
    OpenRequest request = RequestOf(access, share, creation);
    QuietErrors quiet;
    return Owner(CreateFileW(reinterpret_cast<const wchar_t*>(path), request.access, request.share, nullptr,
        request.disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

DiskFile OpenDiskFile(const char* path, std::uint32_t access, std::uint32_t share, DiskCreation creation)
{
    if (creation == DiskCreation::CreateAlways && IsFaultInjected(FaultKind::FileCreate))
        return DiskFile();
    OpenRequest request = RequestOf(access, share, creation);
    QuietErrors quiet;
    return Owner(
        CreateFileA(path, request.access, request.share, nullptr, request.disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

void DiskFile::Close() noexcept
{
    // The invalid value is also the current process's pseudo handle: never pass it on.
    if (handle_ != kInvalidDiskFile)
        CloseHandle(Handle(std::exchange(handle_, kInvalidDiskFile)));
}

// Returns the bytes read; 0 stands both for end of file and for failure.
std::uint32_t ReadDiskFile(DiskFileHandle file, void* buffer, std::uint32_t count)
{
    DWORD done = 0;
    if (file == kInvalidDiskFile || !ReadFile(Handle(file), buffer, count, &done, nullptr))
        return 0;
    return done;
}

std::uint32_t WriteDiskFile(DiskFileHandle file, const void* buffer, std::uint32_t count)
{
    // An injected write fault reports 0 bytes written without touching the file.
    if (IsFaultInjected(FaultKind::FileWrite))
        return 0;
    DWORD done = 0;
    if (file == kInvalidDiskFile || !WriteFile(Handle(file), buffer, count, &done, nullptr))
        return 0;
    return done;
}

bool SeekDiskFile(DiskFileHandle file, std::int64_t offset, std::uint32_t origin, std::uint64_t* position)
{
    if (file == kInvalidDiskFile)
        return false;
    // The offset is split into halves, sign included. Example: 0x100000010 gives high 1 and low
    // 0x10; -1 gives 0xFFFFFFFF in both.
    LONG high = static_cast<LONG>(static_cast<std::uint64_t>(offset) >> 32);
    // 0xFFFFFFFF is both the failure answer and the low half of a real position; only the
    // last-error code tells them apart, so it must start cleared.
    SetLastError(NO_ERROR);
    // `origin` is passed on unchanged as the Win32 move method.
    DWORD low = SetFilePointer(Handle(file), static_cast<LONG>(static_cast<std::uint32_t>(offset)), &high, origin);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return false;
    *position = static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32 | low;
    return true;
}

bool GetDiskFileLength(DiskFileHandle file, std::uint64_t* length)
{
    if (file == kInvalidDiskFile)
        return false;
    DWORD high = 0;
    // Cleared for the same reason as in SeekDiskFile: INVALID_FILE_SIZE is also a real low half.
    SetLastError(NO_ERROR);
    DWORD low = GetFileSize(Handle(file), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        return false;
    *length = static_cast<std::uint64_t>(high) << 32 | low;
    return true;
}

bool SetDiskFileEnd(DiskFileHandle file) { return file != kInvalidDiskFile && SetEndOfFile(Handle(file)) != FALSE; }

DiskFile DuplicateDiskFile(DiskFileHandle file)
{
    if (file == kInvalidDiskFile)
        return DiskFile();
    HANDLE process = GetCurrentProcess();
    HANDLE copy = nullptr;
    // The copy is inheritable and has the same access; it is a handle of its own, closed by the
    // returned owner.
    if (!DuplicateHandle(process, Handle(file), process, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return DiskFile();
    return Owner(copy);
}

// Returns GetFullPathNameA's count: 0 on failure, or the size needed including the terminator when
// `capacity` is too small.
std::uint32_t GetFullDiskPath(const char* path, char* buffer, std::uint32_t capacity)
{
    return GetFullPathNameA(path, capacity, buffer, nullptr);
}

bool DiskDriveExists(const char* rootPath)
{
    UINT type = GetDriveTypeA(rootPath);
    // Unknown types and paths without a root count as missing; any other type counts as present.
    return type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR;
}

} // namespace npl::platform
