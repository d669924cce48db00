#include <windows.h>

#include "npl/platform/lock_file.h"
#include "npl/platform/win32/file_system_error.h"

namespace npl::platform {

LockFile::~LockFile() { Release(); }

FileSystemResult LockFile::Acquire(const std::u16string& path)
{
    Release();
    // No sharing at all: a second opener fails with a sharing violation for as long as this
    // handle lives, and the file goes with the handle, a kill of this process included.
    HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_READ | GENERIC_WRITE, 0,
        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return FileSystemResultOf(GetLastError());
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    path_ = path;
    return FileSystemResult::Ok;
}

void LockFile::Release()
{
    if (handle_ == kNoHandle)
        return;
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kNoHandle;
    path_.clear();
}

} // namespace npl::platform
