/*
 * Drives one PatchRun and reports on it. Run writes the opening log lines, calls Apply, logs the
 * outcome and sends a last notice; it runs either on the caller's thread or, through Start, on a
 * worker whose WorkerEntry then signals finished_. As the run's progress listener, the job keeps
 * byte counts in atomics and the current file under fileLock_, which Progress reads from another
 * thread. Each callback ends in NotifyAtMostOften, which limits how often the notify callback is
 * called.
 */
#include "app/patch_job.h"

#include <utility>

#include "app/command_line_options.h"
#include "app/player_texts.h"
#include "npl/platform/text_encoding.h"

namespace patcher {

namespace {

// About 30 updates a second: smooth to the eye, nothing measurable to the copy.
constexpr std::chrono::milliseconds kNotifyInterval { 33 };

// Widens one byte at a time through unsigned char, so a byte above 0x7F becomes U+0080..U+00FF
// rather than a sign-extended value.
std::u16string FromAscii(const char* text)
{
    std::u16string wide;
    for (; *text != '\0'; ++text)
        wide += static_cast<char16_t>(static_cast<unsigned char>(*text));
    return wide;
}

// A text that cannot be decoded is logged as a single '?', so its line is still written.
std::u16string FromCodePage932(const std::string& text)
{
    std::u16string wide;
    if (!npl::platform::DecodeCodePage(932, text.data(), text.size(), wide))
        return u"?";
    return wide;
}

std::u16string WithBackslashes(std::u16string path)
{
    for (char16_t& c : path) {
        if (c == u'/')
            c = u'\\';
    }
    return path;
}

} // namespace

// Other falls through to the return after the switch, which also answers a value outside the
// enumeration.
const char* DescribeProblemKind(extraction::ProblemKind kind)
{
    using extraction::ProblemKind;
    switch (kind) {
    case ProblemKind::InUse:
        return "in use";
    case ProblemKind::ReadOnly:
        return "read-only";
    case ProblemKind::NoSpace:
        return "no space";
    case ProblemKind::AccessDenied:
        return "access denied";
    case ProblemKind::DamagedData:
        return "damaged patch data";
    case ProblemKind::MissingFolder:
        return "missing folder";
    case ProblemKind::Stopped:
        return "stopped";
    case ProblemKind::Other:
        break;
    }
    return "other";
}

PatchJob::PatchJob(PatchArchiveSource& source, InstalledVersion& version, PatchLog& log, std::u16string installFolder)
    : run_(source, version)
    , log_(log)
    , installFolder_(std::move(installFolder))
{
    // The run reports to this job and reads stop_, so a RequestStop from the dialog's thread
    // reaches the extraction.
    run_.SetProgress(this);
    run_.SetStopRequest(&stop_);
}

PatchJob::~PatchJob()
{
    // The worker's thread object is this job's: the thread must have ended, not only its run,
    // before the object goes (the thread still calls it on its way out).
    if (started_)
        (void)worker_.Wait(0xFFFFFFFF);
}

PatchOutcome PatchJob::Run()
{
    log_.Write(u"VelmoraPatch " + FromAscii(kPatchedVersion) + u": run started");
    log_.Write(u"install folder: " + (installFolder_.empty() ? u"(not installed)" : installFolder_));
    outcome_ = run_.Apply(installFolder_);
    LogOutcome();
    // Forced past the limit, so the last count and file reach the dialog even when a notice went
    // out under 33 ms before.
    NotifyAtMostOften(true);
    return outcome_;
}

void PatchJob::LogOutcome()
{
    // For any other outcome the files begun were never put in place, so none are listed.
    if (outcome_ == PatchOutcome::Applied) {
        for (const std::u16string& file : filesWritten_)
            log_.Write(u"replaced: " + WithBackslashes(file));
    }
    const extraction::ExtractionProblem& problem = run_.FailureProblem();
    log_.Write(u"outcome: " + FromAscii(DescribePatchOutcome(outcome_)) + u" (exit code "
        + FromAscii(std::to_string(ExitCodeOf(outcome_, problem.kind)).c_str()) + u")");
    if (outcome_ == PatchOutcome::Failed || outcome_ == PatchOutcome::Stopped) {
        log_.Write(u"reason: " + run_.FailureReason() + u" [" + FromAscii(DescribeProblemKind(problem.kind)) + u"]");
        // The same code-page-932 wording the player is shown, decoded so that the log keeps it.
        log_.Write(u"told the player: " + FromCodePage932(CauseText(problem, installFolder_)));
    }
}

int PatchJob::Start()
{
    // A second Start, or an event that cannot be created, answers 1 before any thread exists, so
    // the caller can fall back to Run.
    if (started_ || finished_.Create(0, nullptr, nullptr) != 0)
        return 1;
    if (worker_.Start(0, 0, &PatchJob::WorkerEntry, reinterpret_cast<std::uintptr_t>(this)) != 0) {
        finished_.Close();
        return 1;
    }
    // Set only once the thread runs, since the destructor waits on exactly that.
    started_ = true;
    return 0;
}

std::uint32_t PatchJob::WorkerEntry(NPLThread*, std::uintptr_t job)
{
    auto* self = reinterpret_cast<PatchJob*>(job);
    (void)self->Run();
    // Signalled only after Run has stored the outcome and written the log, so a waiter that then
    // reads Outcome or Problem sees final values.
    self->finished_.Set();
    return 0;
}

ProgressSnapshot PatchJob::Progress() const
{
    ProgressSnapshot snapshot;
    snapshot.bytesWritten = bytesWritten_.load();
    snapshot.bytesToWrite = bytesToWrite_.load();
    std::lock_guard<std::mutex> hold(fileLock_);
    snapshot.file = file_;
    return snapshot;
}

void PatchJob::OnStart(const extraction::ExtractionTotals& totals)
{
    bytesToWrite_.store(totals.totalBytes);
    NotifyAtMostOften(true);
}

void PatchJob::OnBytes(std::uint64_t bytes)
{
    // Relaxed is enough: the count is only displayed and orders nothing else.
    bytesWritten_.fetch_add(bytes, std::memory_order_relaxed);
    NotifyAtMostOften(false);
}

void PatchJob::OnFileStart(const std::u16string& path)
{
    // Touched and read only on the thread that runs the patch, so unlike file_ it needs no lock.
    filesWritten_.push_back(path);
    {
        std::lock_guard<std::mutex> hold(fileLock_);
        file_ = path;
    }
    NotifyAtMostOften(false);
}

void PatchJob::NotifyAtMostOften(bool always)
{
    if (notify_ == nullptr)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Example: with notices at 0 ms and 20 ms the second is dropped, as 20 < 33; one at 40 ms goes
    // out and restarts the interval.
    if (!always && now - lastNotify_ < kNotifyInterval)
        return;
    lastNotify_ = now;
    notify_(notifyContext_);
}

} // namespace patcher
