// A lock that one process at a time can hold, whatever path spelling each one uses: a file
// opened with no sharing (Windows) or under an exclusive advisory lock (POSIX), removed when the
// lock is released. On Windows the system removes it also when the holder ends in any way, a
// kill included; on POSIX a killed holder leaves the file, which the next holder simply takes.
#pragma once

#include <cstdint>
#include <string>

#include "npl/platform/file_system.h"

namespace npl::platform {

class LockFile {
public:
    LockFile() = default;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    /// Releases a lock still held.
    ~LockFile();

    /// Takes the lock named by the file `path` (created when missing). Ok; InUse when another
    /// holder has it; otherwise what the system answered (NotFound for a missing folder,
    /// AccessDenied where no file may be created). A lock already held here is released first.
    [[nodiscard]] FileSystemResult Acquire(const std::u16string& path);
    /// Removes the file and lets the next holder in. Does nothing when no lock is held.
    void Release();
    [[nodiscard]] bool IsHeld() const { return handle_ != kNoHandle; }

private:
    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t handle_ = kNoHandle;
    std::u16string path_;
};

} // namespace npl::platform
