#include "app/patch_procedure.h"

#include "archive/extraction/entry_name_check.h"
#include "archive/extraction/safe_extraction.h"

namespace patcher {

const char kPatchedVersion[] = "1.01";
const char16_t kRunLockName[] = u".velmora-patch.lock";

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

std::u16string FromAscii(const char* text)
{
    std::u16string wide;
    for (; *text != '\0'; ++text)
        wide += static_cast<char16_t>(static_cast<unsigned char>(*text));
    return wide;
}

} // namespace

const char* DescribePatchOutcome(PatchOutcome outcome)
{
    switch (outcome) {
    case PatchOutcome::Applied:
        return "patch applied";
    case PatchOutcome::NotInstalled:
        return "the game is not installed";
    case PatchOutcome::AnotherRunRunning:
        return "another patch run holds the install folder";
    case PatchOutcome::NoPatchData:
        return "no patch data";
    case PatchOutcome::Failed:
        return "the patch failed and nothing was changed";
    case PatchOutcome::Stopped:
        return "stopped on request; nothing was changed";
    }
    return "unknown outcome";
}

PatchRun::PatchRun(PatchArchiveSource& source, InstalledVersion& version)
    : source_(source)
    , version_(version)
{
}

PatchRun::~PatchRun() { runLock_.Release(); }

PatchOutcome PatchRun::Apply(std::u16string installFolder)
{
    reason_.clear();
    problem_ = extraction::ExtractionProblem {};
    if (installFolder.empty())
        return PatchOutcome::NotInstalled;
    if (!IsSeparator(installFolder.back()))
        installFolder += u'\\';
    const npl::platform::FileSystemResult locked = runLock_.Acquire(installFolder + kRunLockName);
    if (locked == npl::platform::FileSystemResult::InUse)
        return PatchOutcome::AnotherRunRunning;
    // The archive is looked for even when the lock could not be had, so that a patcher without
    // patch data says so whatever the folder.
    TOVRAArchive* archive = source_.Open();
    if (archive == nullptr)
        return PatchOutcome::NoPatchData;
    // Without the lock (a missing folder, one that may not be written) nothing is written.
    if (locked != npl::platform::FileSystemResult::Ok) {
        reason_ = FromAscii(npl::platform::DescribeFileSystemResult(locked));
        problem_.detail = reason_;
        problem_.kind = extraction::ProblemKindOf(locked);
        return PatchOutcome::Failed;
    }
    // All or nothing: every name, folder and target is checked and every entry read before
    // anything is written; the files are then written beside their targets and replace them
    // only once all are complete, so a failure leaves the install folder as it was. Folders are
    // never created: each one the patch needs must exist in the install.
    extraction::ExtractionOptions options;
    options.namesCodePage = extraction::kNamesShiftJis;
    options.createFolders = false;
    options.restoreTimes = false;
    options.progress = progress_;
    options.stop = stop_;
    extraction::SafeExtraction extractor(options);
    if (extractor.Extract(*archive, installFolder) != 0) {
        reason_ = extractor.Reason();
        if (!extractor.Problems().empty())
            problem_ = extractor.Problems().front();
        else
            problem_.detail = reason_;
        return problem_.kind == extraction::ProblemKind::Stopped ? PatchOutcome::Stopped : PatchOutcome::Failed;
    }
    version_.Record(kPatchedVersion);
    return PatchOutcome::Applied;
}

} // namespace patcher
