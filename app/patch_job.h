// One patch run as the player starts it: the run itself, its log, how far the writing has come
// and a way to stop it. The dialog runs it on a worker thread of its own and keeps answering
// the player meanwhile; an unattended run runs it on the calling thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/patch_log.h"
#include "app/patch_procedure.h"
#include "npl/runtime/thread.h"

namespace patcher {

/// How far the writing has come.
struct ProgressSnapshot {
    std::uint64_t bytesWritten = 0;
    std::uint64_t bytesToWrite = 0; ///< 0 until the check pass is over
    std::u16string file; ///< the file being written, below the install folder; empty before the first
};

class PatchJob final : public extraction::ExtractionProgress {
public:
    /// Told on the worker that the progress moved on: at most about 30 times a second, once
    /// as the writing begins and once as the run ends.
    using Notify = void (*)(void* context);

    /// `source`, `version` and `log` outlive the job. `installFolder` as PatchRun::Apply takes it.
    PatchJob(PatchArchiveSource& source, InstalledVersion& version, PatchLog& log, std::u16string installFolder);
    PatchJob(const PatchJob&) = delete;
    PatchJob& operator=(const PatchJob&) = delete;
    /// Waits for a worker's thread to end; then releases the run's lock.
    ~PatchJob() override;

    void SetNotify(Notify notify, void* context)
    {
        notify_ = notify;
        notifyContext_ = context;
    }

    /// Runs the patch on the calling thread, writing the log as it goes.
    PatchOutcome Run();

    /// Runs the patch on a worker thread; Finished() is signalled when it is over. 0 when the
    /// worker runs, 1 when it could not be started (the job may then be Run instead).
    int Start();
    /// Signalled when the worker's run is over; null before Start.
    [[nodiscard]] npl::platform::WaitHandle Finished() const { return finished_.GetHandle(); }

    /// Asks the run to stop; heeded until the first old file is replaced.
    void RequestStop() { stop_.store(true); }

    [[nodiscard]] ProgressSnapshot Progress() const;

    /// After Run, or once Finished is signalled.
    [[nodiscard]] PatchOutcome Outcome() const { return outcome_; }
    [[nodiscard]] const extraction::ExtractionProblem& Problem() const { return run_.FailureProblem(); }
    [[nodiscard]] const std::u16string& InstallFolder() const { return installFolder_; }

    // ExtractionProgress, told on the thread that runs the patch.
    void OnStart(const extraction::ExtractionTotals& totals) override;
    void OnBytes(std::uint64_t bytes) override;
    void OnFile() override { }
    void OnFileStart(const std::u16string& path) override;

private:
    static std::uint32_t WorkerEntry(NPLThread* thread, std::uintptr_t job);
    void NotifyAtMostOften(bool always);
    void LogOutcome();

    PatchRun run_;
    PatchLog& log_;
    std::u16string installFolder_;
    PatchOutcome outcome_ = PatchOutcome::Failed;
    std::atomic<bool> stop_ { false };
    std::atomic<std::uint64_t> bytesWritten_ { 0 };
    std::atomic<std::uint64_t> bytesToWrite_ { 0 };
    mutable std::mutex fileLock_;
    std::u16string file_;
    std::vector<std::u16string> filesWritten_;
    Notify notify_ = nullptr;
    void* notifyContext_ = nullptr;
    std::chrono::steady_clock::time_point lastNotify_ {};
    NPLThread worker_;
    NPLEventObject finished_;
    bool started_ = false;
};

/// A short English name of `kind`, for the log.
[[nodiscard]] const char* DescribeProblemKind(extraction::ProblemKind kind);

} // namespace patcher
