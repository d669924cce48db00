// Extraction of a whole archive into a folder, all or nothing. A check pass over the whole
// archive comes first (every name safe, no two names one file, every target replaceable,
// enough free space, every entry openable); then every file is written under a temporary name
// in its own folder and flushed; only when all are complete are the old files replaced, each
// in one step, and kept until the last replacement succeeded, so that a failure puts every
// one of them back. An interrupted run leaves each file wholly old or wholly new; its
// temporary files are removed on SIGINT/SIGTERM or a console control event, and otherwise
// recognised and removed by the next run into the same folders.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "npl/platform/file_system.h"

class TOVRAArchive;

namespace extraction {

/// Counts of the archive's content, known after the tree was read.
struct ExtractionTotals {
    std::uint64_t fileCount = 0;
    std::uint64_t folderCount = 0;
    std::uint64_t totalBytes = 0; ///< of the file entries, as their lengths say
};

/// Told how far the writing has come.
class ExtractionProgress {
public:
    virtual ~ExtractionProgress() = default;
    /// The check pass is over and the writing begins, with these totals.
    virtual void OnStart(const ExtractionTotals& totals) = 0;
    /// `bytes` more of the entries' content were written.
    virtual void OnBytes(std::uint64_t bytes) = 0;
    /// One more file entry was written in full.
    virtual void OnFile() = 0;
    /// The file entry at `path` (below the target folder, '/'-separated, as a person reads it)
    /// begins to be written.
    virtual void OnFileStart(const std::u16string& path) { (void)path; }
};

struct ExtractionOptions {
    /// Code page of the archive's entry names: 932 or 65001.
    unsigned namesCodePage = 932;
    /// Create the folders that entries need. Without it, every folder an entry needs must
    /// exist already; the check pass fails otherwise.
    bool createFolders = true;
    /// Give files and folders the entries' time stamps (a time the system cannot hold is
    /// skipped, never a failure).
    bool restoreTimes = true;
    /// The check pass opens every file entry, so that one that cannot be opened or decoded
    /// stops the extraction before anything is written. Callers that read every entry
    /// themselves anyway may turn it off; a folder entry that cannot be entered is then not
    /// reported either (the check still cannot look below it).
    bool openEntriesInCheck = true;
    /// Pass phrase for enciphered entries; null for none.
    const char* password = nullptr;
    /// Told about the writing; null for nobody.
    ExtractionProgress* progress = nullptr;
    /// Problems kept for the report; the check pass goes on counting beyond them.
    std::size_t maxProblems = 1000;
    /// Set (from any thread) to ask the run to stop. It is looked at until the staged files
    /// begin to replace the old ones: a run asked before then fails with a Stopped problem and
    /// leaves the target as it was; once replacing has begun, the run finishes. Null: never.
    const std::atomic<bool>* stop = nullptr;
};

/// What kind of problem stopped an extraction, for callers that tell a person what to do.
enum class ProblemKind {
    Other, ///< none of those below (a path too long, a system failure, no memory)
    InUse, ///< another program holds a target file
    ReadOnly, ///< a target file is read-only
    NoSpace, ///< the target's volume lacks room (bytesNeeded and bytesAvailable when known)
    AccessDenied, ///< the system refused access to a target or its folder
    DamagedData, ///< the archive: damaged entries, unsafe or clashing names
    MissingFolder, ///< the target folder, or a folder an entry needs, does not exist
    Stopped, ///< the caller asked the run to stop
};

/// One reason the extraction cannot go ahead or failed.
struct ExtractionProblem {
    /// The entry's path below the target folder, '/'-separated, as a person reads it (bytes
    /// that are not text in the archive's code page are shown as \xNN); empty for the archive
    /// or the target folder as a whole.
    std::u16string path;
    /// What is wrong, in English ("is a Windows device name", "no space left").
    std::u16string detail;
    ProblemKind kind = ProblemKind::Other;
    /// For NoSpace found by the check pass: the room the files need and what the target's
    /// volume has; both 0 when the shortage showed only while writing.
    std::uint64_t bytesNeeded = 0;
    std::uint64_t bytesAvailable = 0;
};

/// The kind of problem a refusal of the file system stands for.
[[nodiscard]] ProblemKind ProblemKindOf(npl::platform::FileSystemResult result);

class SafeExtraction {
public:
    explicit SafeExtraction(const ExtractionOptions& options);

    // Neither call throws: a failure of the system or of the memory (a thread that cannot be
    // started, an allocation the standard library cannot make) fails the call like any other
    // problem, after the same rollback, and is its first problem ("not enough memory").

    /// The check pass alone; nothing is written (temporary files left by an interrupted run
    /// may be removed). `archive` is open and at its root, and is at its root again after.
    /// `targetFolder` (UTF-16, absolute or relative, '\' or '/' separators) must exist; an
    /// empty target checks the archive alone (names, duplicates, entries that cannot be
    /// opened). 0 when extraction can go ahead, 1 otherwise (see Problems).
    [[nodiscard]] int Check(TOVRAArchive& archive, const std::u16string& targetFolder);

    /// The check pass, then the extraction of every entry below `targetFolder`, which must
    /// exist. 0 when every file was written and replaced; 1 when anything failed, with the
    /// target folder as it was before (folders this run created are removed again).
    [[nodiscard]] int Extract(TOVRAArchive& archive, const std::u16string& targetFolder);

    /// Every problem found by the last call, in the order met (at most maxProblems).
    [[nodiscard]] const std::vector<ExtractionProblem>& Problems() const { return problems_; }
    /// Problems found, including those beyond maxProblems.
    [[nodiscard]] std::uint64_t ProblemCount() const { return problemCount_; }
    /// The first problem as one line ("sub/a.txt: is a Windows device name"); empty after
    /// success.
    [[nodiscard]] std::u16string Reason() const;
    [[nodiscard]] const ExtractionTotals& Totals() const { return totals_; }

private:
    friend class ExtractionRun;
    void AddProblem(std::u16string path, std::u16string detail, ProblemKind kind = ProblemKind::Other,
        std::uint64_t bytesNeeded = 0, std::uint64_t bytesAvailable = 0);
    void Reset();
    /// Records a run given up for `reason` (ASCII) as its first problem; 1.
    int Abandoned(const char* reason) noexcept;

    ExtractionOptions options_;
    std::vector<ExtractionProblem> problems_;
    std::uint64_t problemCount_ = 0;
    ExtractionTotals totals_;
};

} // namespace extraction
