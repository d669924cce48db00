// The files of one extraction on their way in: each is written under a temporary name in its
// destination's own folder; Commit flushes them all to disk, then puts all of them in place, keeping each
// replaced file under a second temporary name until every replacement succeeded, and Rollback
// (or destruction without a commit) puts everything back as it was.
//
// Temporary names are ".extract-<process id>-<serial>.part" for new content, ".old" for a
// second name of a replaced file (a hard link), and ".<name>.old" for a replaced file moved
// aside where hard links cannot be made (FAT). A run that is killed leaves them behind;
// RemoveLeftovers recognises those of processes no longer running, and those of earlier areas
// of the calling process that have ended, and removes them, or puts a file moved aside back in
// its place when that is still empty. Serials are unique in the process, so that a later area
// never meets a name an earlier one left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "npl/platform/disk_file.h"
#include "npl/platform/file_system.h"

namespace extraction {

class StagingArea {
public:
    StagingArea();
    StagingArea(const StagingArea&) = delete;
    StagingArea& operator=(const StagingArea&) = delete;
    /// Rolls back unless Commit succeeded.
    ~StagingArea();

    /// Cleans up the temporary files in `folder` that an interrupted run of a process that is
    /// no longer running left behind, or an area of this process that has ended (a kept old
    /// file it could not remove): new content and second names are removed; an old file
    /// moved aside goes back to its name when nothing is there (the run was killed before the
    /// new file took its place), is removed when a file is there, and is otherwise left alone.
    /// Returns how many were removed or put back.
    static std::uint32_t RemoveLeftovers(const std::u16string& folder);

    /// Whether `name` is one of the temporary names this class gives.
    [[nodiscard]] static bool IsTemporaryName(const std::u16string& name);

    /// Creates the folder `path`, to be removed again by Rollback.
    [[nodiscard]] npl::platform::FileSystemResult CreateFolder(const std::u16string& path);

    /// Starts the file that will replace `destination` (in the folder `folder`, which ends in
    /// a separator). `replacing`: a file is there now. On Ok, Write and Finish follow.
    [[nodiscard]] npl::platform::FileSystemResult Begin(
        const std::u16string& folder, const std::u16string& destination, bool replacing);
    /// Appends to the file begun last. Ok when the system took every byte, else its answer
    /// (NoSpace for a full disk).
    [[nodiscard]] npl::platform::FileSystemResult Write(const void* bytes, std::uint32_t count);
    /// Closes the file begun last, which stays staged, and gives its temporary name: for a
    /// writer that must move about in the file (seek back, read what it wrote), which opens it
    /// by that name with its own handle and closes it again before Finish. Empty when no file
    /// is begun and open.
    [[nodiscard]] std::u16string HandOverBegunFile();
    /// Completes the file begun last: the replaced file's owner and permissions (POSIX), the
    /// modification time when `hasTime`.
    [[nodiscard]] npl::platform::FileSystemResult Finish(bool hasTime, std::int64_t seconds);

    /// Flushes every finished file to disk, as Commit does first; a Commit that follows does not
    /// flush again. For a caller that may still give up between the two (a stop asked while the
    /// files were flushed). On failure every file is rolled back, and `failed` names the
    /// destination that could not be flushed.
    [[nodiscard]] npl::platform::FileSystemResult Flush(std::u16string& failed);
    /// Flushes every finished file to disk, then puts each in place, in the order begun. On
    /// failure every replaced file is restored, and `failed` names the destination that could
    /// not be flushed or replaced.
    [[nodiscard]] npl::platform::FileSystemResult Commit(std::u16string& failed);
    /// Removes the kept old files after a successful Commit; a file that cannot be removed
    /// (for want of memory too) stays as a leftover for the next run.
    void DropKeptFiles() noexcept;
    /// Removes every temporary file and every folder this area created; files already put in
    /// place are taken back out (and the old ones restored). A step that fails, for want of
    /// memory too, does not stop the others.
    void Rollback() noexcept;

private:
    struct StagedFile {
        std::u16string temporary;
        std::u16string destination;
        std::u16string kept; ///< the old file's second name while replacing; empty when none
        bool keptMovedAside = false; ///< `kept` is the old file moved away, not a second name of it
        bool replacing = false;
        bool handedOver = false; ///< written through another writer's handle (HandOverBegunFile)
        bool finished = false;
        bool committed = false;
        std::uint64_t cleanupId = 0;
    };

    /// Puts each flushed file in place (the second half of Commit).
    [[nodiscard]] npl::platform::FileSystemResult Replace(std::u16string& failed);
    /// Whether a temporary name of this process with `serial` may be a live area's.
    [[nodiscard]] static bool MayBelongToLiveArea(std::uint64_t serial);
    /// Undoes what was done for one file.
    static void RollBackFile(const StagedFile& file);
    std::u16string NextTemporaryName(const std::u16string& folder, const std::u16string& suffix);

    std::vector<StagedFile> files_;
    std::vector<std::u16string> createdFolders_;
    npl::platform::DiskFile open_; ///< the file begun last, until it is finished or handed over
    std::u16string processPrefix_;
    /// No temporary name of this process with a lower serial belongs to this area.
    std::uint64_t firstSerial_ = 0;
    // The process's live areas, linked under a lock of the process.
    StagingArea* previousLive_ = nullptr;
    StagingArea* nextLive_ = nullptr;
    bool settled_ = false; ///< committed or rolled back: nothing for the destructor to do
    bool flushed_ = false; ///< Flush succeeded: every finished file is on the disk
};

} // namespace extraction
