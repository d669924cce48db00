// The patch dialog: its start button applies the patch archive that the program carries to the
// installed game, on a worker thread, while the dialog shows how far it has come and can be
// asked to stop.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/dialog.h"
#include "app/patch_archive_source.h"

namespace patcher {
class PatchJob;
}

class CPatchDialog : public CDialog {
public:
    explicit CPatchDialog(CDialog* parent = nullptr);

    /// Where runs apply the patch and what they log: `folder` instead of the registry's install
    /// location (empty: the registry's), and the log's path (empty: no log).
    void SetRunSettings(std::u16string folder, std::u16string logPath);

    /// The exit code of the last run's outcome; "stopped" while none ran.
    [[nodiscard]] int ExitCode() const { return exitCode_; }

    /// The patch run: finds the install folder, opens the patch data, extracts it and records
    /// the new version, telling the user the outcome. Every outcome but "not installed" and
    /// "another patch running" ends the dialog. The dialog keeps answering meanwhile; its
    /// buttons are disabled until the run is over.
    void OnOK() override;
    /// The exit button and Escape: during a run, asks whether to stop it.
    void OnCancel() override;

protected:
    int OnInitDialog() override;
    int OnSysCommand(unsigned id, std::intptr_t parameter) override;
    int OnPaint() override;
    IconHandle OnQueryDragIcon() override;
    int OnOwnMessage(unsigned offset) override;

private:
    /// Told on the worker that the progress moved on.
    static void NotifyProgress(void* dialog);
    void ShowProgress();
    void AskToStop();

    IconHandle icon_;
    // The program's own archive, opened by the first run that gets that far and kept open until
    // the dialog ends.
    patcher::ProgramArchiveSource patchSource_;
    std::u16string folder_;
    std::u16string logPath_;
    patcher::PatchJob* running_ = nullptr; ///< the run under way; null between runs
    std::u16string shownFile_;
    int exitCode_;
};
