#include "app/patch_dialog.h"

#include "app/about_dialog.h"
#include "app/framework/win_app.h"
#include "app/install_registry.h"
#include "app/patch_procedure.h"
#include "resources/resource.h"

namespace {

// The user's messages, 8-bit text in code page 932.
// Velmoraはインストールされていません。
const char kNotInstalled[] = "Velmora\x82\xcd\x83\x43\x83\x93\x83X\x83g\x81[\x83\x8b\x82\xb3\x82\xea\x82\xc4\x82\xa2"
                             "\x82\xdc\x82\xb9\x82\xf1\x81\x42";
// パッチデータが見つかりません。
const char kNoPatchData[] = "\x83p\x83\x62\x83`\x83\x66\x81[\x83^\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc"
                            "\x82\xb9\x82\xf1\x81\x42";
// パッチ適用中にエラーが発生しました。
const char kPatchFailed[] = "\x83p\x83\x62\x83`\x93K\x97p\x92\x86\x82\xc9\x83G\x83\x89\x81[\x82\xaa\x94\xad\x90\xb6"
                            "\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42";
// パッチを適用しました。
const char kPatchApplied[] = "\x83p\x83\x62\x83`\x82\xf0\x93K\x97p\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42";

// 別のパッチを適用中です。終わってから、もう一度お試しください。
const char kAnotherPatchRunning[]
    = "\x95\xca\x82\xcc\x83\x70\x83\x62\x83\x60\x82\xf0\x93\x4b\x97\x70\x92\x86\x82\xc5\x82\xb7\x81\x42"
      "\x8f\x49\x82\xed\x82\xc1\x82\xc4\x82\xa9\x82\xe7\x81\x41\x82\xe0\x82\xa4\x88\xea\x93\x78\x82\xa8"
      "\x8e\x8e\x82\xb5\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81\x42";

} // namespace

CPatchDialog::CPatchDialog(CDialog* parent)
    : CDialog(IDD_VELMORAPATCH_DIALOG, parent)
    , icon_(LoadResourceIcon(IDR_MAINFRAME))
{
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
    {
        patcher::RegistryInstalledVersion version;
        patcher::PatchRun run(patchSource_, version);
        switch (run.Apply(patcher::ReadInstallLocation())) {
        case patcher::PatchOutcome::NotInstalled:
            AfxMessageBox(kNotInstalled, kBoxIconStop);
            return;
        case patcher::PatchOutcome::AnotherRunRunning:
            AfxMessageBox(kAnotherPatchRunning, kBoxIconStop);
            return;
        case patcher::PatchOutcome::NoPatchData:
            AfxMessageBox(kNoPatchData, kBoxIconStop);
            break;
        case patcher::PatchOutcome::Failed:
            AfxMessageBox(kPatchFailed, kBoxIconStop);
            break;
        case patcher::PatchOutcome::Applied:
            AfxMessageBox(kPatchApplied, kBoxIconInformation);
            break;
        }
    } // The run's lock is released here, once the player has read the outcome.
    CDialog::OnOK();
}
