#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "npl/platform/lock_file.h"
#include "npl/platform/posix/file_system_error.h"
#include "npl/platform/posix/posix_path.h"

namespace npl::platform {

namespace {

/// An exclusive lock that another holder has is the one failure of its own here.
FileSystemResult FromLockErrno(int error)
{
    return error == EWOULDBLOCK ? FileSystemResult::InUse : FileSystemResultOfErrno(error);
}

/// True when `descriptor` is still the file that `path` names: a holder that releases removes
/// the file, and an opener that locked the removed file holds nothing.
bool StillNamed(int descriptor, const std::string& path)
{
    struct stat opened = {};
    struct stat named = {};
    return fstat(descriptor, &opened) == 0 && stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino;
}

} // namespace

LockFile::~LockFile() { Release(); }

FileSystemResult LockFile::Acquire(const std::u16string& path)
{
    Release();
    std::string native;
    if (!ToPosixPath(path, native))
        return FileSystemResult::BadName;
    for (;;) {
        const int descriptor = open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (descriptor < 0)
            return FromLockErrno(errno);
        if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            close(descriptor);
            return FromLockErrno(error);
        }
        if (StillNamed(descriptor, native)) {
            handle_ = descriptor;
            path_ = path;
            return FileSystemResult::Ok;
        }
        close(descriptor); // taken from a holder that was just releasing: open the new file
    }
}

void LockFile::Release()
{
    if (handle_ == kNoHandle)
        return;
    std::string native;
    // Removed while still locked, so that no one locks the old file after this.
    if (ToPosixPath(path_, native))
        unlink(native.c_str());
    close(static_cast<int>(handle_));
    handle_ = kNoHandle;
    path_.clear();
}

} // namespace npl::platform
