// The patch dialog inside the test process, where its menus and icons can be read (Wine lets
// no other process read them): the system-menu entry, the dialog's icons and the sign each
// message box shows. A second thread plays the user while the dialog's modal loop runs.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/framework/win_app.h"
#include "app/patch_dialog.h"
#include "tests/e2e/patcher_driver.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr DWORD kWaitMs = 20000;
const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmora";

// The program's application object; message boxes take its title (this program's name).
class TestApp : public CWinApp {
public:
    int InitInstance() override { return 0; }
} testApp;

/// Runs the patch dialog modally on this thread while `user` acts on it from another thread,
/// given the dialog window (null when it did not appear).
void RunDialog(const std::function<void(HWND)>& user)
{
    std::thread actor([&] {
        HWND dialog = e2e::WaitForWindow(e2e::kDialogCaption, GetCurrentProcessId(), kWaitMs);
        user(dialog);
        // Whatever happened, make sure the modal loop ends.
        if (dialog != nullptr && IsWindow(dialog))
            e2e::PressButton(dialog, IDCANCEL);
    });
    {
        CPatchDialog dialog;
        testApp.SetMainWindow(&dialog);
        dialog.DoModal();
        testApp.SetMainWindow(nullptr);
    }
    actor.join();
}

/// The message box of this process once it is shown.
HWND WaitForMessageBox()
{
    std::wstring title(reinterpret_cast<const wchar_t*>(testApp.GetTitle()));
    return e2e::WaitForWindow(title.c_str(), GetCurrentProcessId(), kWaitMs);
}

/// The icon a message box shows (null when it shows none).
HICON MessageBoxIcon(HWND box)
{
    HICON icon = nullptr;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON && IsWindowVisible(child))
            icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
    }
    return icon;
}

// The system's icons that message boxes show for MB_ICONSTOP (IDI_HAND) and MB_ICONINFORMATION
// (IDI_ASTERISK); shared icons, so the box's handle is the same in this process.
HICON StopSign() { return LoadIconW(nullptr, MAKEINTRESOURCEW(32513)); }
HICON InformationSign() { return LoadIconW(nullptr, MAKEINTRESOURCEW(32516)); }

std::optional<std::wstring> DisplayVersion()
{
    wchar_t value[64] = {};
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayVersion", RRF_RT_REG_SZ, nullptr, value, &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(value);
}

class PatchDialogTest : public ::testing::Test {
protected:
    void SetUp() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUninstallKey); }
    void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUninstallKey); }

    void Install(const std::filesystem::path& folder)
    {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        std::wstring location = folder.wstring();
        RegSetValueExW(key, L"InstallLocation", 0, REG_SZ, reinterpret_cast<const BYTE*>(location.c_str()),
            static_cast<DWORD>((location.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
};

TEST_F(PatchDialogTest, SystemMenuEndsWithASeparatorAndTheAboutEntry)
{
    RunDialog([](HWND dialog) {
        ASSERT_NE(dialog, nullptr);
        HMENU menu = GetSystemMenu(dialog, FALSE);
        ASSERT_NE(menu, nullptr);
        const int count = GetMenuItemCount(menu);
        ASSERT_GE(count, 2);
        EXPECT_EQ(GetMenuItemID(menu, count - 1), 16u);
        wchar_t text[128] = {};
        GetMenuStringW(menu, count - 1, text, 128, MF_BYPOSITION);
        EXPECT_STREQ(text, L"Patch のﾊﾞｰｼﾞｮﾝ情報(&A)...");
        MENUITEMINFOW separator = {};
        separator.cbSize = sizeof(separator);
        separator.fMask = MIIM_FTYPE;
        ASSERT_TRUE(GetMenuItemInfoW(menu, count - 2, TRUE, &separator));
        EXPECT_TRUE(separator.fType & MFT_SEPARATOR);
    });
}

TEST_F(PatchDialogTest, BigAndSmallIconAndDragIconAreTheApplicationIcon)
{
    RunDialog([](HWND dialog) {
        ASSERT_NE(dialog, nullptr);
        auto big = reinterpret_cast<HICON>(SendMessageW(dialog, WM_GETICON, ICON_BIG, 0));
        auto small = reinterpret_cast<HICON>(SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0));
        auto drag = reinterpret_cast<HICON>(SendMessageW(dialog, WM_QUERYDRAGICON, 0, 0));
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(small, big);
        EXPECT_EQ(drag, big);
        ICONINFO info = {};
        ASSERT_TRUE(GetIconInfo(big, &info));
        BITMAP bitmap = {};
        GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
        EXPECT_EQ(bitmap.bmWidth, 32);
        EXPECT_EQ(bitmap.bmHeight, 32);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
    });
}

enum class InstallState { None, WithoutThePatchFolder, Complete };
enum class Sign { Stop, Information };

struct BoxCase {
    const char* name;
    InstallState install;
    const wchar_t* text;
    Sign sign;
    std::optional<std::wstring> versionWhileShown; ///< "DisplayVersion" while the box is shown
    bool dialogEnds;
    /// What follows the text; null: nothing.
    const wchar_t* details = nullptr;
};

class MessageBoxTest : public PatchDialogTest, public ::testing::WithParamInterface<BoxCase> { };

TEST_P(MessageBoxTest, ShowsItsTextAndSign)
{
    const BoxCase& box = GetParam();
    npl::test::TempFolder install;
    if (box.install == InstallState::Complete)
        std::filesystem::create_directories(install.Path() / L"データ");
    if (box.install != InstallState::None)
        Install(install.Path());
    RunDialog([&box](HWND dialog) {
        ASSERT_NE(dialog, nullptr);
        e2e::PressButton(dialog, IDOK);
        HWND shown = WaitForMessageBox();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(DisplayVersion(), box.versionWhileShown);
        EXPECT_EQ(e2e::ReadMessageBoxText(shown), std::wstring(box.text) + (box.details ? box.details : L""));
        EXPECT_EQ(MessageBoxIcon(shown), box.sign == Sign::Stop ? StopSign() : InformationSign());
        e2e::PressButton(shown, IDOK);
        EXPECT_TRUE(e2e::WaitUntilGone(shown, kWaitMs));
        EXPECT_EQ(e2e::WaitUntilGone(dialog, box.dialogEnds ? kWaitMs : 500), box.dialogEnds);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageBoxTest,
    ::testing::Values(BoxCase { "NotInstalled", InstallState::None, L"Velmoraはインストールされていません。",
                          Sign::Stop, std::nullopt, false },
        // The version is recorded before the success message appears.
        BoxCase { "Success", InstallState::Complete, L"パッチを適用しました。", Sign::Information, L"1.01", true },
        // The folder and what to do follow the sentence; this dialog was given no log.
        BoxCase { "Failure", InstallState::WithoutThePatchFolder, L"パッチ適用中にエラーが発生しました。", Sign::Stop,
            std::nullopt, true,
            L"\n\nファイル: データ\nゲームのフォルダーが見つかりません。ゲームを修復するか、インストールし直してから、"
            L"もう一度お試しください。" }),
    [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace
