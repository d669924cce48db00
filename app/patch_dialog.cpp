#include "app/patch_dialog.h"

#include "app/about_dialog.h"
#include "app/framework/win_app.h"
#include "archive/extraction/entry_name_check.h"
#include "archive/extraction/safe_extraction.h"
#include "npl/platform/code_page.h"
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

// True when the last character of `text` is a backslash. The trail byte of a double-byte
// character (such as 表, 0x95 0x5C) may equal the backslash, so the text is read from its
// start, character by character.
bool EndsWithBackslash(const EString& text)
{
    const char* bytes = text.GetText();
    std::uint32_t length = text.GetLength();
    bool backslash = false;
    for (std::uint32_t i = 0; i < length; ++i) {
        backslash = bytes[i] == '\\';
        if (npl::platform::IsLeadByte(static_cast<unsigned char>(bytes[i])) && i + 1 < length)
            ++i;
    }
    return backslash;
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
    EString location = GetInstallLocation();
    if (location.IsEmpty()) {
        AfxMessageBox(kNotInstalled, kBoxIconStop);
        return;
    }
    if (OpenPatchData() != 0) {
        AfxMessageBox(kNoPatchData, kBoxIconStop);
        CDialog::OnOK();
        return;
    }
    if (ExtractDirectory(location) != 0) {
        AfxMessageBox(kPatchFailed, kBoxIconStop);
    } else {
        SetInstalledVersion(kVersion);
        AfxMessageBox(kPatchApplied, kBoxIconInformation);
    }
    CDialog::OnOK();
}

EString CPatchDialog::GetInstallLocation()
{
    EString location;
    {
        ERegistryKey key;
        if (key.Open(npl::platform::kRegistryLocalMachine, kUninstallKey, kKeyAllAccess) != 0)
            return location;
        location = key.GetString("InstallLocation", "");
        key.Close();
    }
    if (location.IsEmpty())
        return location;
    if (!EndsWithBackslash(location))
        location += '\\';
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

int CPatchDialog::ExtractDirectory(EString folder)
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
    // The folder in the ANSI code page, as the registry gave it, for the file services' UTF-16.
    EWideString wideFolder(folder.GetText(), -1);
    if (wideFolder.IsEmpty())
        return 1;
    return extractor.Extract(archive_, std::u16string(wideFolder.GetText(), wideFolder.GetLength()));
}

void CPatchDialog::SetInstalledVersion(const char* version)
{
    ERegistryKey key;
    if (key.Open(npl::platform::kRegistryLocalMachine, kUninstallKey, kKeyAllAccess) == 0)
        (void)key.SetString("DisplayVersion", version);
}
