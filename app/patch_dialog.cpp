#include "app/patch_dialog.h"

#include "app/about_dialog.h"
#include "app/framework/win_app.h"
#include "archive/extraction/entry_name_check.h"
#include "archive/extraction/safe_extraction.h"
#include "npl/platform/lock_file.h"
#include "npl/runtime/registry_key.h"
#include "resources/resource.h"

namespace {

const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmora";
constexpr std::uint32_t kKeyAllAccess = npl::platform::RegistryAccessAll;
const char kVersion[] = "1.01";
constexpr std::uint32_t kModuleNameCapacity = 1025;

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

// The file in the install folder that one patch run holds from its check pass to the version
// record, so that a second patcher started meanwhile changes nothing.
const char16_t kRunLockName[] = u".velmora-patch.lock";

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// A drive path (C:\...) or a network path (\\server\share\...); anything else would be
// taken relative to whatever the current folder happens to be.
bool IsAbsolutePath(const std::u16string& path)
{
    const bool drive = path.size() >= 3
        && ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) && path[1] == u':'
        && IsSeparator(path[2]);
    const bool network = path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2]);
    return drive || network;
}

} // namespace

CPatchDialog::CPatchDialog(CDialog* parent)
    : CDialog(IDD_VELMORAPATCH_DIALOG, parent)
    , icon_(LoadResourceIcon(IDR_MAINFRAME))
{
}

CPatchDialog::~CPatchDialog()
{
    archive_.Close();
    imageView_.Close();
    programFile_.Close();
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
    std::u16string location = GetInstallLocation();
    if (location.empty()) {
        AfxMessageBox(kNotInstalled, kBoxIconStop);
        return;
    }
    npl::platform::LockFile runLock;
    const npl::platform::FileSystemResult locked = runLock.Acquire(location + kRunLockName);
    if (locked == npl::platform::FileSystemResult::InUse) {
        AfxMessageBox(kAnotherPatchRunning, kBoxIconStop);
        return;
    }
    if (OpenPatchData() != 0) {
        AfxMessageBox(kNoPatchData, kBoxIconStop);
        CDialog::OnOK();
        return;
    }
    // Without the lock (a missing folder, one that may not be written) nothing is written.
    if (locked != npl::platform::FileSystemResult::Ok || ExtractDirectory(location) != 0) {
        AfxMessageBox(kPatchFailed, kBoxIconStop);
    } else {
        SetInstalledVersion(kVersion);
        AfxMessageBox(kPatchApplied, kBoxIconInformation);
    }
    runLock.Release();
    CDialog::OnOK();
}

std::u16string CPatchDialog::GetInstallLocation()
{
    std::u16string location;
    ERegistryKey key;
    if (key.Open(npl::platform::kRegistryLocalMachine, kUninstallKey, kKeyAllAccess) != 0
        || key.GetWideString(u"InstallLocation", &location) != 0 || !IsAbsolutePath(location))
        return std::u16string();
    if (!IsSeparator(location.back()))
        location += u'\\';
    return location;
}

int CPatchDialog::OpenPatchData()
{
    EString moduleName;
    if (!moduleName.AllocBuffer(kModuleNameCapacity))
        return 1;
    (void)AfxGetModuleFileName(moduleName.GetBuffer(), kModuleNameCapacity - 1);
    moduleName.UpdateLength();

    if (programFile_.Open(moduleName.GetText(), NPLFileObject::modeRead | NPLFileObject::modeShareRead) != 0)
        return 1;
    if (imageView_.OpenPEImageFile(&programFile_) != nullptr)
        return 1;
    if (imageView_.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0) != nullptr)
        return 1;
    return archive_.Open(&imageView_, nullptr);
}

int CPatchDialog::ExtractDirectory(const std::u16string& folder)
{
    // All or nothing: every name, folder and target is checked and every entry read before
    // anything is written; the files are then written beside their targets and replace them
    // only once all are complete, so a failure leaves the install folder as it was. Folders are
    // never created: each one the patch needs must exist in the install.
    extraction::ExtractionOptions options;
    options.namesCodePage = extraction::kNamesShiftJis;
    options.createFolders = false;
    options.restoreTimes = false;
    extraction::SafeExtraction extractor(options);
    return extractor.Extract(archive_, folder);
}

void CPatchDialog::SetInstalledVersion(const char* version)
{
    ERegistryKey key;
    if (key.Open(npl::platform::kRegistryLocalMachine, kUninstallKey, kKeyAllAccess) == 0)
        (void)key.SetString("DisplayVersion", version);
}
