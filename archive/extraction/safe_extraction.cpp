#include "archive/extraction/safe_extraction.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "archive/extraction/archive_tree.h"
#include "archive/extraction/best_effort.h"
#include "archive/extraction/entry_name_check.h"
#include "archive/extraction/staging_area.h"
#include "archive/extraction/utf16_text.h"
#include "archive/tovra_archive.h"
#include "npl/platform/file_system.h"

namespace extraction {

using npl::platform::FileSystemResult;
using npl::platform::PathKind;
using npl::platform::PathStatus;

namespace {

constexpr std::uint32_t kBlockSize = 65536;
// Room a file takes beyond its bytes (the last cluster), counted in the free-space check.
constexpr std::uint64_t kClusterSlack = 4096;

std::u16string Describe(FileSystemResult result) { return AsciiText(npl::platform::DescribeFileSystemResult(result)); }

/// Closes the archive's open entry on every way out of a scope; Close gives the result.
class OpenEntryGuard {
public:
    explicit OpenEntryGuard(TOVRAArchive& archive)
        : archive_(archive)
    {
    }
    ~OpenEntryGuard()
    {
        if (open_)
            archive_.CloseEntry();
    }
    OpenEntryGuard(const OpenEntryGuard&) = delete;
    OpenEntryGuard& operator=(const OpenEntryGuard&) = delete;

    [[nodiscard]] int Open(const std::string& name, const char* password)
    {
        int result = archive_.OpenEntry(name.c_str(), password, 1);
        open_ = result == 0;
        return result;
    }
    /// The checksum verdict: 0, or 1 for a coded entry whose checksum does not match.
    [[nodiscard]] int Close()
    {
        open_ = false;
        return archive_.CloseEntry();
    }

private:
    TOVRAArchive& archive_;
    bool open_ = false;
};

/// Enters a sub-directory of the archive for the life of the scope.
class DirectoryGuard {
public:
    DirectoryGuard(TOVRAArchive& archive, const std::string& name)
        : archive_(archive)
        , entered_(archive.DescendDirectory(name.c_str(), nullptr) == 0)
    {
    }
    ~DirectoryGuard()
    {
        if (entered_)
            archive_.AscendDirectory();
    }
    DirectoryGuard(const DirectoryGuard&) = delete;
    DirectoryGuard& operator=(const DirectoryGuard&) = delete;

    [[nodiscard]] bool Entered() const { return entered_; }

private:
    TOVRAArchive& archive_;
    bool entered_;
};

} // namespace

/// One call of Check or Extract: the tree, the check pass over it, and the writing.
class ExtractionRun {
public:
    ExtractionRun(SafeExtraction& owner, TOVRAArchive& archive, const std::u16string& target)
        : owner_(owner)
        , options_(owner.options_)
        , archive_(archive)
        , target_(target)
    {
    }

    bool CheckAll()
    {
        std::string failedFolder;
        if (ReadArchiveTree(archive_, tree_, failedFolder) != 0) {
            if (failedFolder.empty())
                Problem(u"", u"the archive's directory is damaged", ProblemKind::DamagedData);
            else
                Problem(DisplayPath(failedFolder), u"the folder entry is damaged", ProblemKind::DamagedData);
            return false;
        }
        owner_.totals_ = ExtractionTotals { tree_.fileCount, tree_.folderCount, tree_.totalBytes };
        bool withTarget = !target_.empty();
        if (withTarget && !CheckTargetFolder())
            return false;
        const std::u16string root = withTarget ? WithSeparator(target_) : u"";
        CheckLevel(tree_.entries, u"", root, withTarget, &root);
        if (owner_.problemCount_ == 0 && withTarget)
            CheckFreeSpace();
        return owner_.problemCount_ == 0;
    }

    bool WriteAll()
    {
        if (options_.progress != nullptr)
            options_.progress->OnStart(owner_.totals_);
        if (!WriteLevel(tree_.entries, u"", WithSeparator(target_)))
            return false;
        std::u16string failed;
        // Flushing the files takes the longest with large ones: a stop asked meanwhile is still
        // heeded, as the last moment before the old files begin to be replaced.
        if (options_.stop != nullptr) {
            if (StopAsked()) {
                staging_.Rollback();
                return false;
            }
            if (FileSystemResult flushed = staging_.Flush(failed); flushed != FileSystemResult::Ok) {
                Problem(failed, u"cannot be replaced: " + Describe(flushed), ProblemKindOf(flushed));
                return false;
            }
            if (StopAsked()) {
                staging_.Rollback();
                return false;
            }
        }
        FileSystemResult result = staging_.Commit(failed);
        if (result != FileSystemResult::Ok) {
            Problem(failed, u"cannot be replaced: " + Describe(result), ProblemKindOf(result));
            return false;
        }
        // From here on every file is in place: nothing below may turn the run into a failure.
        staging_.DropKeptFiles();
        // Putting files in place touched their folders' times: those are set last, the
        // deepest first.
        if (options_.restoreTimes)
            for (auto it = folderTimes_.rbegin(); it != folderTimes_.rend(); ++it)
                BestEffort([&] { (void)npl::platform::SetModificationTime(it->first, it->second); });
        return true;
    }

private:
    void Problem(const std::u16string& path, const std::u16string& detail, ProblemKind kind = ProblemKind::Other)
    {
        owner_.AddProblem(path, detail, kind);
    }

    /// Whether the caller asked the run to stop; the first time it is seen, it is the run's
    /// problem.
    bool StopAsked()
    {
        if (options_.stop == nullptr || !options_.stop->load(std::memory_order_relaxed))
            return false;
        if (!stopped_)
            Problem(u"", u"stopped on request", ProblemKind::Stopped);
        stopped_ = true;
        return true;
    }

    std::u16string DisplayPath(const std::string& storedPath)
    {
        std::u16string shown;
        std::size_t start = 0;
        while (start <= storedPath.size()) {
            std::size_t end = storedPath.find('/', start);
            if (end == std::string::npos)
                end = storedPath.size();
            if (!shown.empty())
                shown += u'/';
            shown += DisplayEntryName(std::string_view(storedPath).substr(start, end - start), options_.namesCodePage);
            start = end + 1;
        }
        return shown;
    }

    std::u16string Inner(const std::u16string& shownFolder, const TreeEntry& entry) const
    {
        return shownFolder + DisplayEntryName(entry.name, options_.namesCodePage);
    }

    bool CheckTargetFolder()
    {
        PathStatus status;
        FileSystemResult result = npl::platform::GetPathStatus(target_, &status);
        // The target itself may be a link: the user named it.
        if (result == FileSystemResult::Ok && (status.kind == PathKind::Folder || status.kind == PathKind::Link))
            return true;
        if (result != FileSystemResult::Ok)
            Problem(u"", u"the target folder cannot be used: " + Describe(result), ProblemKindOf(result));
        else if (status.kind == PathKind::Missing)
            Problem(u"", u"the target folder does not exist", ProblemKind::MissingFolder);
        else
            Problem(u"", u"the target is not a folder");
        return false;
    }

    // Names first, for the whole level (two names may be one file); then each entry's path
    // and target and, for folders, the level below. `folder` is the target path of this level
    // with a separator at its end, or empty when there is no target to check (no target at
    // all, an unsafe name above, a folder yet to be created). `spelled` is the path of this
    // level as the system would be given it (below the target, or the archive's own path
    // without one), with a separator at its end; null below an unsafe name or a path already
    // too long.
    void CheckLevel(const std::vector<TreeEntry>& entries, const std::u16string& shownFolder,
        const std::u16string& folder, bool folderExists, const std::u16string* spelled)
    {
        if (!folder.empty() && folderExists)
            StagingArea::RemoveLeftovers(folder);
        std::vector<std::u16string> names(entries.size());
        std::vector<std::pair<std::u16string, std::size_t>> folded;
        folded.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            NameProblem problem = CheckEntryName(entries[i].name, options_.namesCodePage, names[i]);
            if (problem == NameProblem::None && StagingArea::IsTemporaryName(names[i])) {
                names[i].clear();
                Problem(Inner(shownFolder, entries[i]), u"is a name kept for temporary files of extraction",
                    ProblemKind::DamagedData);
                continue;
            }
            if (problem != NameProblem::None) {
                Problem(Inner(shownFolder, entries[i]),
                    u"unsafe entry name: it " + AsciiText(DescribeNameProblem(problem)), ProblemKind::DamagedData);
                continue;
            }
            folded.emplace_back(FoldNameCase(names[i]), i);
        }
        std::stable_sort(folded.begin(), folded.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t k = 1; k < folded.size(); ++k) {
            if (folded[k].first != folded[k - 1].first)
                continue;
            const TreeEntry& first = entries[folded[k - 1].second];
            const TreeEntry& second = entries[folded[k].second];
            std::u16string detail = first.name == second.name
                ? u"occurs twice in its folder"
                : u"would be the same file as \"" + DisplayEntryName(first.name, options_.namesCodePage)
                    + u"\" (the names differ only in letter case)";
            Problem(Inner(shownFolder, second), detail, ProblemKind::DamagedData);
            names[folded[k].second].clear();
        }

        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (StopAsked())
                return;
            const TreeEntry& entry = entries[i];
            std::u16string shown = Inner(shownFolder, entry);
            std::u16string path = folder.empty() || names[i].empty() ? u"" : folder + names[i];
            std::u16string spelledPath;
            bool spellable = spelled != nullptr && !names[i].empty();
            if (spellable) {
                spelledPath = *spelled + names[i];
                // Decided here rather than by the system's answer below, so that the check
                // without a target (the tool's test) refuses what extraction would. Entries
                // below a folder whose path is too long have longer ones still: it is named once.
                if (!PathFitsSystems(spelledPath)) {
                    Problem(shown,
                        u"the path is too long for the file system (" + DecimalText(Utf8Length(spelledPath))
                            + u" bytes of UTF-8; at most " + DecimalText(kMaxPathBytes) + u")");
                    path.clear();
                    spellable = false;
                }
            }
            if (entry.IsFolder())
                CheckFolder(entry, shown, path, folderExists, spellable ? &spelledPath : nullptr);
            else
                CheckFile(entry, shown, path, folderExists);
        }
    }

    void CheckFolder(const TreeEntry& entry, const std::u16string& shown, const std::u16string& path, bool parentExists,
        const std::u16string* spelledPath)
    {
        bool exists = false;
        if (!path.empty()) {
            PathStatus status;
            FileSystemResult result = parentExists ? npl::platform::GetPathStatus(path, &status) : FileSystemResult::Ok;
            if (result != FileSystemResult::Ok)
                Problem(shown, u"cannot be examined: " + Describe(result), ProblemKindOf(result));
            else if (status.kind == PathKind::Folder)
                exists = true;
            else if (status.kind == PathKind::Link)
                Problem(shown, u"is a link in the target folder (following it could lead outside)");
            else if (status.kind != PathKind::Missing)
                Problem(shown, u"exists in the target folder and is not a folder");
            else if (!options_.createFolders)
                Problem(shown, u"the folder does not exist in the target folder (folders are not created)",
                    ProblemKind::MissingFolder);
        }
        // A folder the tree could not read was kept without its children: even when it can be
        // entered now (the memory it lacked is back), extracting it would leave them out.
        DirectoryGuard inside(archive_, entry.name);
        if (!entry.readable || !inside.Entered()) {
            if (options_.openEntriesInCheck)
                Problem(shown, u"the folder entry is damaged", ProblemKind::DamagedData);
            return;
        }
        bool usable = !path.empty() && (exists || options_.createFolders);
        const std::u16string spelledInside = spelledPath != nullptr ? *spelledPath + u"/" : u"";
        CheckLevel(entry.children, shown + u"/", usable ? path + u"/" : u"", exists,
            spelledPath != nullptr ? &spelledInside : nullptr);
    }

    void CheckFile(const TreeEntry& entry, const std::u16string& shown, const std::u16string& path, bool parentExists)
    {
        if (!path.empty() && parentExists) {
            PathStatus status;
            FileSystemResult result = npl::platform::GetPathStatus(path, &status);
            if (result != FileSystemResult::Ok)
                Problem(shown, u"cannot be examined: " + Describe(result), ProblemKindOf(result));
            else if (status.kind == PathKind::Folder)
                Problem(shown, u"exists in the target folder and is a folder");
            else if (status.kind == PathKind::Link)
                Problem(shown, u"is a link in the target folder");
            else if (status.kind == PathKind::Other)
                Problem(shown, u"exists in the target folder and is not a regular file");
            else if (status.kind == PathKind::File && status.readOnly)
                Problem(shown, u"cannot be replaced: the file is read-only", ProblemKind::ReadOnly);
            else if (status.kind == PathKind::File) {
                FileSystemResult replaceable = npl::platform::CheckFileReplaceable(path);
                if (replaceable != FileSystemResult::Ok)
                    Problem(shown, u"cannot be replaced: " + Describe(replaceable), ProblemKindOf(replaceable));
            }
        }
        OpenEntryGuard open(archive_);
        if (options_.openEntriesInCheck && open.Open(entry.name, options_.password) != 0) {
            if (entry.encodeType != FileInfo::EncodeRaw)
                Problem(shown, u"cannot be decoded (encode type " + HexText(entry.encodeType) + u")",
                    ProblemKind::DamagedData);
            else
                Problem(shown, u"the entry is damaged (cannot be opened)", ProblemKind::DamagedData);
        }
        // Saturating: lengths from a hostile archive must not wrap around to a small sum.
        constexpr std::uint64_t kAll = ~std::uint64_t { 0 };
        std::uint64_t room = entry.length > kAll - kClusterSlack ? kAll : entry.length + kClusterSlack;
        neededBytes_ = room > kAll - neededBytes_ ? kAll : neededBytes_ + room;
    }

    void CheckFreeSpace()
    {
        std::uint64_t available = 0;
        if (npl::platform::GetAvailableSpace(target_, &available) != FileSystemResult::Ok)
            return; // a volume that does not say is trusted; a full one still fails while writing
        if (available < neededBytes_)
            owner_.AddProblem(u"",
                u"no space left: the files need " + DecimalText(neededBytes_) + u" bytes, the target has "
                    + DecimalText(available),
                ProblemKind::NoSpace, neededBytes_, available);
    }

    bool WriteLevel(
        const std::vector<TreeEntry>& entries, const std::u16string& shownFolder, const std::u16string& folder)
    {
        for (const TreeEntry& entry : entries) {
            if (StopAsked()) {
                staging_.Rollback();
                return false;
            }
            std::u16string name;
            if (CheckEntryName(entry.name, options_.namesCodePage, name) != NameProblem::None)
                return WriteFailed(Inner(shownFolder, entry), u"unsafe entry name", ProblemKind::DamagedData);
            std::u16string shown = shownFolder + DisplayEntryName(entry.name, options_.namesCodePage);
            std::u16string path = folder + name;
            if (entry.IsFolder() ? !WriteFolder(entry, shown, path) : !WriteFile(entry, shown, folder, path))
                return false;
        }
        return true;
    }

    bool WriteFolder(const TreeEntry& entry, const std::u16string& shown, const std::u16string& path)
    {
        PathStatus status;
        FileSystemResult result = npl::platform::GetPathStatus(path, &status);
        if (result == FileSystemResult::Ok && status.kind == PathKind::Missing && options_.createFolders)
            result = staging_.CreateFolder(path);
        else if (result == FileSystemResult::Ok && status.kind != PathKind::Folder)
            return WriteFailed(shown, u"is no longer a folder in the target folder");
        if (result != FileSystemResult::Ok)
            return WriteFailed(shown, u"the folder cannot be created: " + Describe(result), ProblemKindOf(result));
        DirectoryGuard inside(archive_, entry.name);
        if (!entry.readable || !inside.Entered())
            return WriteFailed(shown, u"the folder entry is damaged", ProblemKind::DamagedData);
        if (!WriteLevel(entry.children, shown + u"/", path + u"/"))
            return false;
        std::int64_t seconds = 0;
        if (ToUnixSeconds(entry.time, seconds))
            folderTimes_.emplace_back(path, seconds);
        return true;
    }

    bool WriteFile(
        const TreeEntry& entry, const std::u16string& shown, const std::u16string& folder, const std::u16string& path)
    {
        OpenEntryGuard open(archive_);
        if (open.Open(entry.name, options_.password) != 0)
            return WriteFailed(shown, Damaged(entry) + u" (cannot be opened)", ProblemKind::DamagedData);
        PathStatus status;
        FileSystemResult result = npl::platform::GetPathStatus(path, &status);
        if (result == FileSystemResult::Ok && status.kind != PathKind::Missing && status.kind != PathKind::File)
            return WriteFailed(shown, u"is no longer a file in the target folder");
        if (result == FileSystemResult::Ok)
            result = staging_.Begin(folder, path, status.kind == PathKind::File);
        if (result != FileSystemResult::Ok)
            return WriteFailed(shown, u"cannot be written: " + Describe(result), ProblemKindOf(result));
        if (options_.progress != nullptr)
            options_.progress->OnFileStart(shown);
        if (buffer_.empty())
            buffer_.resize(kBlockSize);
        std::uint64_t left = entry.length;
        while (left > 0) {
            if (StopAsked()) {
                staging_.Rollback();
                return false;
            }
            std::uint32_t want = left < kBlockSize ? static_cast<std::uint32_t>(left) : kBlockSize;
            std::uint32_t got = archive_.Read(buffer_.data(), want);
            if (got == 0 || got > want)
                return WriteFailed(shown,
                    Damaged(entry) + u": it ends after " + DecimalText(entry.length - left) + u" of "
                        + DecimalText(entry.length) + u" bytes",
                    ProblemKind::DamagedData);
            if (FileSystemResult written = staging_.Write(buffer_.data(), got); written != FileSystemResult::Ok)
                return WriteFailed(shown, u"cannot be written: " + Describe(written), ProblemKindOf(written));
            left -= got;
            if (options_.progress != nullptr)
                options_.progress->OnBytes(got);
        }
        if (open.Close() != 0)
            return WriteFailed(shown, Damaged(entry) + u": its checksum does not match", ProblemKind::DamagedData);
        std::int64_t seconds = 0;
        bool hasTime = options_.restoreTimes && ToUnixSeconds(entry.time, seconds);
        result = staging_.Finish(hasTime, seconds);
        if (result != FileSystemResult::Ok)
            return WriteFailed(shown, u"cannot be written: " + Describe(result), ProblemKindOf(result));
        if (options_.progress != nullptr)
            options_.progress->OnFile();
        return true;
    }

    /// What a failed read of `entry` means. A wrong pass phrase deciphers to other bytes
    /// without any sign, so for an enciphered entry it is as likely a cause as damage.
    static std::u16string Damaged(const TreeEntry& entry)
    {
        const FileInfo::EncodeTypeInfo* type = FileInfo::FindEncodeType(entry.encodeType);
        return type != nullptr && type->enciphered ? u"the entry is damaged or the pass phrase is wrong"
                                                   : u"the entry is damaged";
    }

    bool WriteFailed(const std::u16string& shown, const std::u16string& detail, ProblemKind kind = ProblemKind::Other)
    {
        Problem(shown, detail, kind);
        staging_.Rollback();
        return false;
    }

    SafeExtraction& owner_;
    const ExtractionOptions& options_;
    TOVRAArchive& archive_;
    std::u16string target_;
    ArchiveTree tree_;
    StagingArea staging_;
    std::vector<char> buffer_;
    std::uint64_t neededBytes_ = 0;
    std::vector<std::pair<std::u16string, std::int64_t>> folderTimes_;
    bool stopped_ = false;
};

SafeExtraction::SafeExtraction(const ExtractionOptions& options)
    : options_(options)
{
}

int SafeExtraction::Check(TOVRAArchive& archive, const std::u16string& targetFolder)
{
    Reset();
    try {
        ExtractionRun run(*this, archive, targetFolder);
        return run.CheckAll() ? 0 : 1;
    } catch (const std::bad_alloc&) {
        return Abandoned("not enough memory");
    } catch (const std::exception& failure) {
        return Abandoned(failure.what());
    }
}

int SafeExtraction::Extract(TOVRAArchive& archive, const std::u16string& targetFolder)
{
    Reset();
    if (targetFolder.empty()) {
        AddProblem(u"", u"no target folder given");
        return 1;
    }
    // The run's staging rolls back as the run is left, before the failure is reported.
    try {
        ExtractionRun run(*this, archive, targetFolder);
        if (!run.CheckAll())
            return 1;
        return run.WriteAll() ? 0 : 1;
    } catch (const std::bad_alloc&) {
        return Abandoned("not enough memory");
    } catch (const std::exception& failure) {
        return Abandoned(failure.what());
    }
}

void SafeExtraction::Reset()
{
    problems_.clear();
    problemCount_ = 0;
    totals_ = ExtractionTotals {};
}

int SafeExtraction::Abandoned(const char* reason) noexcept
{
    // Memory may be as short now as it was a moment ago: the count says "failed" even when
    // the words cannot be stored.
    ++problemCount_;
    BestEffort([&] {
        if (!problems_.empty() && problems_.size() >= options_.maxProblems)
            problems_.pop_back();
        problems_.insert(problems_.begin(), ExtractionProblem { u"", AsciiText(reason) });
    });
    return 1;
}

std::u16string SafeExtraction::Reason() const
{
    if (problems_.empty())
        return problemCount_ == 0 ? u"" : u"failed";
    const ExtractionProblem& first = problems_.front();
    return first.path.empty() ? first.detail : first.path + u": " + first.detail;
}

void SafeExtraction::AddProblem(std::u16string path, std::u16string detail, ProblemKind kind, std::uint64_t bytesNeeded,
    std::uint64_t bytesAvailable)
{
    ++problemCount_;
    if (problems_.size() < options_.maxProblems)
        problems_.push_back(
            ExtractionProblem { std::move(path), std::move(detail), kind, bytesNeeded, bytesAvailable });
}

ProblemKind ProblemKindOf(FileSystemResult result)
{
    switch (result) {
    case FileSystemResult::InUse:
        return ProblemKind::InUse;
    case FileSystemResult::AccessDenied:
        return ProblemKind::AccessDenied;
    case FileSystemResult::NoSpace:
        return ProblemKind::NoSpace;
    case FileSystemResult::NotFound:
        return ProblemKind::MissingFolder;
    default:
        return ProblemKind::Other;
    }
}

} // namespace extraction
