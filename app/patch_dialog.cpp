#include "app/patch_dialog.h"

#include <utility>

#include "app/about_dialog.h"
#include "app/command_line_options.h"
#include "app/framework/win_app.h"
#include "app/install_registry.h"
#include "app/patch_job.h"
#include "app/player_texts.h"
#include "resources/resource.h"

namespace {

// The dialog's own message: the worker's progress moved on.
constexpr unsigned kProgressMessage = 1;
// The progress bar's range: fine enough for a smooth bar, far inside the control's numbers.
constexpr unsigned kProgressRange = 10000;

} // namespace

CPatchDialog::CPatchDialog(CDialog* parent)
    : CDialog(IDD_VELMORAPATCH_DIALOG, parent)
    , icon_(LoadResourceIcon(IDR_MAINFRAME))
    , exitCode_(patcher::kExitStopped)
{
}

void CPatchDialog::SetRunSettings(std::u16string folder, std::u16string logPath)
{
    folder_ = std::move(folder);
    logPath_ = std::move(logPath);
}

int CPatchDialog::OnInitDialog()
{
    CDialog::OnInitDialog();
    if (HasSystemMenu()) {
        EWideString aboutText = LoadResourceString(IDS_ABOUTBOX);
        if (!aboutText.IsEmpty()) {
            AppendSystemMenuSeparator();
            AppendSystemMenuItem(IDM_ABOUTBOX, aboutText);
        }
    }
    SetIcon(icon_, true);
    SetIcon(icon_, false);
    return 1;
}

int CPatchDialog::OnSysCommand(unsigned id, std::intptr_t parameter)
{
    // The close box and Alt+F4 during a run.
    if ((id & 0xFFF0) == kSysCommandClose && running_ != nullptr) {
        AskToStop();
        return 1;
    }
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDialog about;
        (void)about.DoModal();
        return 1;
    }
    return CDialog::OnSysCommand(id, parameter);
}

int CPatchDialog::OnPaint()
{
    if (!IsIconic())
        return CDialog::OnPaint();
    CPaintDC device(this);
    device.EraseIconBackground();
    int iconWidth = 0;
    int iconHeight = 0;
    GetSystemIconSize(&iconWidth, &iconHeight);
    int clientWidth = 0;
    int clientHeight = 0;
    GetClientSize(&clientWidth, &clientHeight);
    device.DrawIcon((clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2, icon_);
    return 1;
}

IconHandle CPatchDialog::OnQueryDragIcon() { return icon_; }

void CPatchDialog::OnOK()
{
    if (running_ != nullptr)
        return; // Enter during a run
    {
        const std::u16string folder = folder_.empty() ? patcher::ReadInstallLocation() : folder_;
        patcher::RegistryInstalledVersion version(folder_);
        patcher::PatchLog log(logPath_);
        patcher::PatchJob job(patchSource_, version, log, folder);
        job.SetNotify(&CPatchDialog::NotifyProgress, this);
        EnableControl(kIdOk, false);
        EnableControl(kIdCancel, false);
        running_ = &job;
        // Without a worker the run still happens, on this thread.
        if (job.Start() != 0)
            (void)job.Run();
        else
            (void)RunMessagesUntil(job.Finished());
        ShowProgress();
        running_ = nullptr; // the job's destructor waits for a worker still running
        const extraction::ExtractionProblem& problem = job.Problem();
        exitCode_ = patcher::ExitCodeOf(job.Outcome(), problem.kind);
        switch (job.Outcome()) {
        case patcher::PatchOutcome::NotInstalled:
            AfxMessageBox(patcher::kNotInstalledText, kBoxIconStop);
            EnableControl(kIdOk, true);
            EnableControl(kIdCancel, true);
            return;
        case patcher::PatchOutcome::AnotherRunRunning:
            AfxMessageBox(patcher::kAnotherPatchRunningText, kBoxIconStop);
            EnableControl(kIdOk, true);
            EnableControl(kIdCancel, true);
            return;
        case patcher::PatchOutcome::NoPatchData:
            AfxMessageBox(patcher::kNoPatchDataText, kBoxIconStop);
            break;
        case patcher::PatchOutcome::Failed:
            AfxMessageBox(patcher::FailureMessage(problem, job.InstallFolder(), log.Path()).c_str(), kBoxIconStop);
            break;
        case patcher::PatchOutcome::Stopped:
            AfxMessageBox(patcher::kPatchStoppedText, kBoxIconInformation);
            break;
        case patcher::PatchOutcome::Applied:
            AfxMessageBox(patcher::kPatchAppliedText, kBoxIconInformation);
            break;
        }
    } // The run's lock is released here, once the player has read the outcome.
    CDialog::OnOK();
}

void CPatchDialog::OnCancel()
{
    if (running_ != nullptr) {
        AskToStop();
        return;
    }
    CDialog::OnCancel();
}

void CPatchDialog::AskToStop()
{
    // The run goes on while the player reads the question; it may even be over by the answer.
    if (AfxMessageBox(patcher::kStopQuestionText, kBoxYesNoQuestion) == kAnswerYes && running_ != nullptr)
        running_->RequestStop();
}

void CPatchDialog::NotifyProgress(void* dialog)
{
    static_cast<CPatchDialog*>(dialog)->PostOwnMessage(kProgressMessage);
}

int CPatchDialog::OnOwnMessage(unsigned offset)
{
    if (offset != kProgressMessage)
        return 0;
    // A message posted just before the run ended finds no run: the last state is shown already.
    if (running_ != nullptr)
        ShowProgress();
    return 1;
}

void CPatchDialog::ShowProgress()
{
    if (running_ == nullptr)
        return;
    const patcher::ProgressSnapshot progress = running_->Progress();
    unsigned position = 0;
    if (progress.bytesToWrite != 0) {
        const double share = static_cast<double>(progress.bytesWritten) / static_cast<double>(progress.bytesToWrite);
        position = share >= 1.0 ? kProgressRange : static_cast<unsigned>(share * kProgressRange);
    }
    SetProgressBar(IDC_PATCH_PROGRESS, position, kProgressRange);
    std::u16string file = progress.file;
    for (char16_t& c : file) {
        if (c == u'/')
            c = u'\\';
    }
    if (file != shownFile_) {
        SetControlText(IDC_CURRENT_FILE, file);
        shownFile_ = file;
    }
}
