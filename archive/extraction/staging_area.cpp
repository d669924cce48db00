#include "archive/extraction/staging_area.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "archive/extraction/best_effort.h"
#include "archive/extraction/utf16_text.h"
#include "npl/platform/interrupt_cleanup.h"
#include "npl/platform/process.h"

namespace extraction {

using npl::platform::FileSystemResult;

namespace {

constexpr char16_t kPrefix[] = u".extract-";
constexpr char16_t kPartSuffix[] = u".part";
constexpr char16_t kKeptSuffix[] = u".old";
// Flushes in flight at once: a file system commits concurrent flushes together, so a patch of
// a thousand small files pays for a few dozen disk flushes instead of a thousand.
constexpr std::size_t kParallelFlushes = 8;

bool EndsWith(const std::u16string& text, std::u16string_view suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Reads the digits at `position`, moving past them; false when there are none or too many.
bool ReadNumber(const std::u16string& text, std::size_t& position, std::uint64_t& value)
{
    std::size_t start = position;
    value = 0;
    while (position < text.size() && text[position] >= u'0' && text[position] <= u'9' && position - start < 19)
        value = value * 10 + static_cast<std::uint64_t>(text[position++] - u'0');
    return position > start;
}

// A temporary name taken apart: the process that made it and, for an old file moved aside,
// the name of the file it was moved away from.
struct TemporaryName {
    std::uint64_t processId = 0;
    std::uint64_t serial = 0;
    std::u16string movedFrom; ///< empty for new content and for a second name of a file
};

// Whether `name` is a temporary name, and its parts: ".extract-<pid>-<serial>" followed by
// ".part", ".old" or ".<original name>.old".
bool ParseTemporaryName(const std::u16string& name, TemporaryName& parts)
{
    std::u16string_view prefix = kPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::size_t position = prefix.size();
    if (!ReadNumber(name, position, parts.processId) || position >= name.size() || name[position++] != u'-'
        || !ReadNumber(name, position, parts.serial))
        return false;
    const std::u16string rest = name.substr(position);
    if (rest == kPartSuffix || rest == kKeptSuffix)
        return true;
    const std::size_t keptLength = std::u16string_view(kKeptSuffix).size();
    if (rest.size() <= keptLength + 1 || rest[0] != u'.' || !EndsWith(rest, kKeptSuffix))
        return false;
    parts.movedFrom = rest.substr(1, rest.size() - keptLength - 1);
    return parts.movedFrom != u"." && parts.movedFrom != u".."
        && parts.movedFrom.find_first_of(u"/\\") == std::u16string::npos;
}

/// Makes room for one more element (growing as push_back would), so that the push_back after
/// it cannot fail.
template <typename Element> void ReserveOneMore(std::vector<Element>& list)
{
    if (list.size() == list.capacity())
        list.reserve(std::max<std::size_t>(16, list.capacity() * 2));
}

void CollectName(const std::u16string& name, void* context)
{
    static_cast<std::vector<std::u16string>*>(context)->push_back(name);
}

// Deals with one leftover of a process no longer running; true when it was removed or put back.
bool CleanUpLeftover(const std::u16string& folder, const std::u16string& name, const TemporaryName& parts)
{
    using npl::platform::PathKind;
    npl::platform::PathStatus status;
    const std::u16string path = folder + name;
    if (npl::platform::GetPathStatus(path, &status) != FileSystemResult::Ok || status.kind != PathKind::File)
        return false;
    if (parts.movedFrom.empty())
        return npl::platform::RemoveFile(path) == FileSystemResult::Ok;
    // An old file moved aside is the only copy of it while its own name is missing: the run
    // was killed before the new file took its place, and the old one goes back. Once a file
    // is there again, the old one has been replaced. Anything else there (a folder, a link, a
    // name that cannot be examined) leaves it alone.
    const std::u16string original = folder + parts.movedFrom;
    if (npl::platform::GetPathStatus(original, &status) != FileSystemResult::Ok)
        return false;
    if (status.kind == PathKind::Missing)
        return npl::platform::RenameNoReplace(path, original) == FileSystemResult::Ok;
    return status.kind == PathKind::File && npl::platform::RemoveFile(path) == FileSystemResult::Ok;
}

// Flushes every file of `paths` to disk, several at once. Ok, or the first failure with the
// index of its file in `failedIndex`. Helper threads are a speed-up only: when the system
// cannot start one (too little address space for its stack, too many threads), the threads
// that did start and the calling thread share the work.
FileSystemResult FlushFiles(const std::vector<const std::u16string*>& paths, std::size_t& failedIndex)
{
    std::atomic<std::size_t> next { 0 };
    std::atomic<std::size_t> firstFailure { paths.size() };
    std::vector<FileSystemResult> results(paths.size(), FileSystemResult::Ok);
    auto flushOne = [&](std::size_t i) {
        const npl::platform::DiskFile file = npl::platform::OpenDiskFileWide(
            paths[i]->c_str(), npl::platform::DiskAccessWrite, 0, npl::platform::DiskCreation::OpenExisting);
        return file.IsOpen() ? npl::platform::FlushFile(file.Get()) : FileSystemResult::Failed;
    };
    // Runs on helper threads too, so nothing may leave it by exception: a path that cannot be
    // spelled for the system for want of memory is a failed flush like any other.
    auto flushSome = [&]() noexcept {
        for (std::size_t i = next++; i < paths.size() && firstFailure.load() == paths.size(); i = next++) {
            try {
                results[i] = flushOne(i);
            } catch (...) {
                results[i] = FileSystemResult::Failed;
            }
            std::size_t expected = paths.size();
            if (results[i] != FileSystemResult::Ok)
                firstFailure.compare_exchange_strong(expected, i);
        }
    };
    const std::size_t wanted = std::min(kParallelFlushes, paths.size());
    std::vector<std::thread> helpers;
    helpers.reserve(wanted);
    for (std::size_t i = 1; i < wanted; ++i) {
        try {
            helpers.emplace_back(flushSome);
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    flushSome();
    for (std::thread& helper : helpers)
        helper.join();
    failedIndex = firstFailure.load();
    return failedIndex < paths.size() ? results[failedIndex] : FileSystemResult::Ok;
}

// A step of a rollback that fails is tried again a few times, a moment apart: what keeps a file
// from going back is often brief (a scanner or indexer that opened it just then), and each step
// given up leaves a new file where the run promised the old one.
constexpr int kRollbackAttempts = 3;
constexpr std::uint32_t kRollbackRetryMilliseconds = 20;

template <typename Step> FileSystemResult Persistently(Step step)
{
    FileSystemResult result = step();
    for (int attempt = 1; attempt < kRollbackAttempts && result != FileSystemResult::Ok; ++attempt) {
        npl::platform::SleepMilliseconds(kRollbackRetryMilliseconds);
        result = step();
    }
    return result;
}

// The serial of the process's last temporary name, and its live areas: a name of this
// process with a serial below the first of every live area is a leftover of one that ended.
std::atomic<std::uint64_t> lastSerial { 0 };
std::mutex liveAreasLock;
StagingArea* liveAreas = nullptr;

} // namespace

StagingArea::StagingArea()
    : processPrefix_(kPrefix + DecimalText(npl::platform::CurrentProcessId()) + u"-")
{
    const std::lock_guard<std::mutex> guard(liveAreasLock);
    firstSerial_ = lastSerial.load() + 1;
    nextLive_ = liveAreas;
    if (liveAreas != nullptr)
        liveAreas->previousLive_ = this;
    liveAreas = this;
}

StagingArea::~StagingArea()
{
    if (!settled_)
        Rollback();
    const std::lock_guard<std::mutex> guard(liveAreasLock);
    (previousLive_ != nullptr ? previousLive_->nextLive_ : liveAreas) = nextLive_;
    if (nextLive_ != nullptr)
        nextLive_->previousLive_ = previousLive_;
}

bool StagingArea::MayBelongToLiveArea(std::uint64_t serial)
{
    const std::lock_guard<std::mutex> guard(liveAreasLock);
    for (const StagingArea* area = liveAreas; area != nullptr; area = area->nextLive_)
        if (serial >= area->firstSerial_)
            return true;
    return false;
}

std::uint32_t StagingArea::RemoveLeftovers(const std::u16string& folder)
{
    // The names are gathered first: the folder is not changed while it is being listed.
    std::vector<std::u16string> names;
    if (npl::platform::ListFolder(folder, CollectName, &names) != FileSystemResult::Ok)
        return 0;
    const std::u16string withSeparator = WithSeparator(folder);
    std::uint32_t handled = 0;
    for (const std::u16string& name : names) {
        TemporaryName parts;
        if (!ParseTemporaryName(name, parts))
            continue;
        // A run still going in the same folders keeps its files; in this process, that is an
        // area still alive, and what an ended one left goes like any other leftover.
        const bool ownProcess = parts.processId == npl::platform::CurrentProcessId();
        if (ownProcess ? MayBelongToLiveArea(parts.serial)
                       : parts.processId <= 0xFFFFFFFFu
                    && npl::platform::IsProcessRunning(static_cast<std::uint32_t>(parts.processId)))
            continue;
        if (CleanUpLeftover(withSeparator, name, parts))
            ++handled;
    }
    return handled;
}

bool StagingArea::IsTemporaryName(const std::u16string& name)
{
    TemporaryName parts;
    return ParseTemporaryName(name, parts);
}

FileSystemResult StagingArea::CreateFolder(const std::u16string& path)
{
    // Room for the record is made first: a folder made and not recorded would outlive a rollback.
    ReserveOneMore(createdFolders_);
    std::u16string recorded = path;
    FileSystemResult result = npl::platform::CreateFolder(path);
    if (result == FileSystemResult::Ok)
        createdFolders_.push_back(std::move(recorded));
    return result;
}

std::u16string StagingArea::NextTemporaryName(const std::u16string& folder, const std::u16string& suffix)
{
    return folder + processPrefix_ + DecimalText(lastSerial.fetch_add(1) + 1) + suffix;
}

FileSystemResult StagingArea::Begin(const std::u16string& folder, const std::u16string& destination, bool replacing)
{
    open_.Close();
    // Room for the record is made before the file: a file made and not recorded would outlive
    // a rollback.
    ReserveOneMore(files_);
    StagedFile file;
    file.destination = destination;
    file.replacing = replacing;
    FileSystemResult result = FileSystemResult::Failed;
    // A name taken already (a file of a run with a reused process id) is passed over.
    for (int attempt = 0; attempt < 100; ++attempt) {
        file.temporary = NextTemporaryName(folder, kPartSuffix);
        result = npl::platform::CreateNewFile(file.temporary, &open_);
        if (result != FileSystemResult::AlreadyExists)
            break;
    }
    if (result != FileSystemResult::Ok)
        return result;
    // Recorded before anything else can fail for want of memory, so that a rollback finds it.
    files_.push_back(std::move(file));
    files_.back().cleanupId = npl::platform::AddInterruptCleanup(files_.back().temporary);
    return FileSystemResult::Ok;
}

FileSystemResult StagingArea::Write(const void* bytes, std::uint32_t count)
{
    if (!open_.IsOpen())
        return FileSystemResult::Failed;
    if (npl::platform::WriteDiskFile(open_.Get(), bytes, count) == count)
        return FileSystemResult::Ok;
    // Most often a full disk; the platform's write does not say, so the flush is asked.
    const FileSystemResult flushed = npl::platform::FlushFile(open_.Get());
    return flushed == FileSystemResult::Ok ? FileSystemResult::NoSpace : flushed;
}

std::u16string StagingArea::HandOverBegunFile()
{
    if (!open_.IsOpen() || files_.empty())
        return std::u16string();
    open_.Close();
    files_.back().handedOver = true;
    return files_.back().temporary;
}

FileSystemResult StagingArea::Finish(bool hasTime, std::int64_t seconds)
{
    if (files_.empty() || files_.back().finished || (!open_.IsOpen() && !files_.back().handedOver))
        return FileSystemResult::Failed;
    StagedFile& file = files_.back();
    FileSystemResult result = FileSystemResult::Ok;
    if (file.replacing) {
        // A file written through another writer's handle is opened again for this.
        const npl::platform::DiskFile target = open_.IsOpen()
            ? std::move(open_)
            : npl::platform::OpenDiskFileWide(
                file.temporary.c_str(), npl::platform::DiskAccessWrite, 0, npl::platform::DiskCreation::OpenExisting);
        result = target.IsOpen() ? npl::platform::CopyOwnerAndMode(file.destination, target.Get())
                                 : FileSystemResult::Failed;
    }
    open_.Close();
    file.finished = true;
    if (result == FileSystemResult::Ok && hasTime)
        (void)npl::platform::SetModificationTime(
            file.temporary, seconds); // a time the system cannot hold is no failure
    return result;
}

FileSystemResult StagingArea::Commit(std::u16string& failed)
{
    if (!flushed_) {
        if (FileSystemResult flushed = Flush(failed); flushed != FileSystemResult::Ok)
            return flushed;
    }
    return Replace(failed);
}

FileSystemResult StagingArea::Flush(std::u16string& failed)
{
    open_.Close();
    // Every new file reaches the disk before the first old one goes, so that a crash of the
    // system leaves each file wholly old or wholly new.
    std::vector<const std::u16string*> temporaries;
    for (const StagedFile& file : files_)
        temporaries.push_back(&file.temporary);
    std::size_t unflushed = 0;
    if (FileSystemResult flushed = FlushFiles(temporaries, unflushed); flushed != FileSystemResult::Ok) {
        failed = files_[unflushed].destination;
        Rollback();
        return flushed;
    }
    flushed_ = true;
    return FileSystemResult::Ok;
}

FileSystemResult StagingArea::Replace(std::u16string& failed)
{
    for (StagedFile& file : files_) {
        FileSystemResult result = FileSystemResult::Ok;
        // A file that cannot be replaced now (held open elsewhere on Windows) is refused before
        // a second name is made for it: that name could not be removed again while it is held.
        if (file.replacing)
            result = npl::platform::CheckFileReplaceable(file.destination);
        if (file.replacing && result == FileSystemResult::Ok) {
            std::u16string folder = file.temporary.substr(0, file.temporary.rfind(processPrefix_));
            file.kept = NextTemporaryName(folder, kKeptSuffix);
            // A second name for the old file keeps it while the new one takes its place in one
            // step. Without hard links (FAT) the old file is moved aside first instead, under a
            // name that carries its own, so that if the run is killed before the new file is in
            // place, the next run can put the old one back (RemoveLeftovers).
            if (npl::platform::AddHardLink(file.destination, file.kept) != FileSystemResult::Ok) {
                const std::size_t nameStart = file.destination.find_last_of(u"/\\") + 1;
                file.kept = NextTemporaryName(folder, u"." + file.destination.substr(nameStart) + kKeptSuffix);
                result = npl::platform::RenameNoReplace(file.destination, file.kept);
                file.keptMovedAside = true;
            }
            if (result != FileSystemResult::Ok)
                file.kept.clear();
        }
        if (result == FileSystemResult::Ok)
            result = npl::platform::RenameReplacing(file.temporary, file.destination);
        if (result != FileSystemResult::Ok) {
            failed = file.destination;
            Rollback();
            return result;
        }
        file.committed = true;
    }
    settled_ = true;
    return FileSystemResult::Ok;
}

void StagingArea::DropKeptFiles() noexcept
{
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
        if (!it->kept.empty())
            BestEffort([&] { (void)npl::platform::RemoveFile(it->kept); });
        npl::platform::RemoveInterruptCleanup(it->cleanupId);
    }
    files_.clear();
    createdFolders_.clear();
}

void StagingArea::Rollback() noexcept
{
    open_.Close();
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
        BestEffort([&] { RollBackFile(*it); });
        npl::platform::RemoveInterruptCleanup(it->cleanupId);
    }
    files_.clear();
    for (auto it = createdFolders_.rbegin(); it != createdFolders_.rend(); ++it)
        BestEffort([&] { (void)npl::platform::RemoveFolder(*it); });
    createdFolders_.clear();
    settled_ = true; // nothing left to roll back
}

void StagingArea::RollBackFile(const StagedFile& file)
{
    if (file.committed) {
        if (file.kept.empty())
            (void)Persistently([&] { return npl::platform::RemoveFile(file.destination); });
    } else {
        (void)npl::platform::RemoveFile(file.temporary);
    }
    // A second name of a file that was never replaced just goes: renaming it back could
    // fail where the replacement failed (the file held open on Windows) and leave it behind.
    // Otherwise the kept name, a hard link or the moved old file, goes back to its place:
    // renaming it over the new file (or over the other name of the same file) restores the
    // old one.
    if (!file.kept.empty() && !file.committed && !file.keptMovedAside) {
        (void)npl::platform::RemoveFile(file.kept);
    } else if (!file.kept.empty()) {
        if (Persistently([&] { return npl::platform::RenameReplacing(file.kept, file.destination); })
            == FileSystemResult::Ok) {
            npl::platform::PathStatus status;
            if (npl::platform::GetPathStatus(file.kept, &status) == FileSystemResult::Ok
                && status.kind != npl::platform::PathKind::Missing)
                (void)npl::platform::RemoveFile(file.kept);
        }
    }
}

} // namespace extraction
