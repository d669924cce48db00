// The patch run without its dialog: takes the run lock of the install folder, opens the patch
// archive, extracts it all or nothing and records the new version. The caller chooses where the
// archive comes from and where the version goes, and words the outcome for the player.
#pragma once

#include <atomic>
#include <string>

#include "app/patch_archive_source.h"
#include "archive/extraction/safe_extraction.h"
#include "npl/platform/lock_file.h"

namespace patcher {

/// The version a completed run records.
extern const char kPatchedVersion[];

/// The file in the install folder that one patch run holds from its check pass to the version
/// record, so that a second patcher started meanwhile changes nothing.
extern const char16_t kRunLockName[];

/// How a run ended; each one is told to the player in its own words.
enum class PatchOutcome {
    Applied, ///< every file written and replaced, the version recorded
    NotInstalled, ///< no install folder was given
    AnotherRunRunning, ///< another run holds the folder's lock; nothing was touched
    NoPatchData, ///< the archive could not be opened; nothing was touched
    Failed, ///< nothing changed: the folder is as it was and no version was recorded
    Stopped, ///< stopped on request before any file was replaced; nothing changed
};

/// A short English phrase for `outcome`, for logs.
[[nodiscard]] const char* DescribePatchOutcome(PatchOutcome outcome);

/// Where a completed run records its version.
class InstalledVersion {
public:
    virtual ~InstalledVersion() = default;
    /// Records `version` (ASCII); a refusal is silent, as the run's files are already in place.
    virtual void Record(const char* version) = 0;
};

class PatchRun {
public:
    /// `source` and `version` outlive the run.
    PatchRun(PatchArchiveSource& source, InstalledVersion& version);
    PatchRun(const PatchRun&) = delete;
    PatchRun& operator=(const PatchRun&) = delete;
    /// Releases the run lock, if Apply took it.
    ~PatchRun();

    /// Told about the writing; null (the default) for nobody.
    void SetProgress(extraction::ExtractionProgress* progress) { progress_ = progress; }
    /// Set (from any thread) to stop the run; heeded until the first old file is replaced.
    /// Null (the default): the run cannot be stopped.
    void SetStopRequest(const std::atomic<bool>* stop) { stop_ = stop; }

    /// Applies the patch to `installFolder` (UTF-16, absolute, with or without a closing
    /// separator; empty when the game is not installed). The run lock stays held until the
    /// object ends, so that whatever the caller does to report the outcome still belongs to
    /// this run and a second run started meanwhile is told so. One call per object.
    [[nodiscard]] PatchOutcome Apply(std::u16string installFolder);

    /// Why a Failed run failed (the extraction's first problem, or what the lock's file
    /// answered), in English; empty for every other outcome.
    [[nodiscard]] const std::u16string& FailureReason() const { return reason_; }
    /// The first problem of a Failed or Stopped run, with its kind; an empty problem of kind
    /// Other for every other outcome.
    [[nodiscard]] const extraction::ExtractionProblem& FailureProblem() const { return problem_; }

private:
    PatchArchiveSource& source_;
    InstalledVersion& version_;
    extraction::ExtractionProgress* progress_ = nullptr;
    const std::atomic<bool>* stop_ = nullptr;
    npl::platform::LockFile runLock_;
    std::u16string reason_;
    extraction::ExtractionProblem problem_;
};

} // namespace patcher
