// patch_driver: runs a sequence of steps against a running patcher and prints what a person
// would read. Steps:
//   dialog            wait for the patch dialog
//   shot WINDOW FILE  save a BMP screenshot of WINDOW (dialog, box or about)
//   about             open the about box through the system menu
//   close-about       press OK in the about box
//   start             press the start button
//   exit              press the exit button
//   box               wait for a message box and print its text
//   close-box         press OK in the message box
//   gone              wait until the patch dialog has closed
//   wait SECONDS      wait up to SECONDS for each later step's window (default 20)
//   memory            print the patcher's peak working set and peak private bytes in KiB
// Exit status 0 when every step succeeded, 1 at the first step that failed.
#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "tests/e2e/patcher_driver.h"

namespace {

DWORD waitMs = 20000;

void Print(const std::wstring& text)
{
    int size
        = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    bytes += '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

int Fail(const std::wstring& step)
{
    Print(L"patch_driver: step failed: " + step);
    return 1;
}

// The peaks of the process that owns `window`, as the system counts them.
bool PrintPeakMemory(HWND window)
{
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, processId);
    if (process == nullptr)
        return false;
    PROCESS_MEMORY_COUNTERS counters {};
    bool read = GetProcessMemoryInfo(process, &counters, sizeof counters);
    CloseHandle(process);
    if (!read)
        return false;
    Print(L"peak working set KiB: " + std::to_wstring(counters.PeakWorkingSetSize / 1024));
    Print(L"peak private KiB: " + std::to_wstring(counters.PeakPagefileUsage / 1024));
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    HWND dialog = nullptr;
    HWND box = nullptr;
    HWND about = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::wstring step = argv[i];
        if (step == L"dialog") {
            dialog = e2e::WaitForWindow(e2e::kDialogCaption, 0, waitMs);
            if (dialog == nullptr)
                return Fail(step);
        } else if (step == L"shot" && i + 2 < argc) {
            std::wstring which = argv[++i];
            std::wstring path = argv[++i];
            HWND window = which == L"dialog" ? dialog : which == L"box" ? box : which == L"about" ? about : nullptr;
            Sleep(300); // let the window finish painting
            if (window == nullptr || !e2e::SaveScreenshot(window, path))
                return Fail(step + L" " + which);
        } else if (step == L"about") {
            if (dialog == nullptr || !e2e::ChooseSystemCommand(dialog, e2e::kAboutCommand))
                return Fail(step);
            about = e2e::WaitForWindow(e2e::kAboutCaption, 0, waitMs);
            if (about == nullptr)
                return Fail(step);
        } else if (step == L"close-about") {
            if (about == nullptr || !e2e::PressButton(about, IDOK) || !e2e::WaitUntilGone(about, waitMs))
                return Fail(step);
            about = nullptr;
        } else if (step == L"start" || step == L"exit") {
            if (dialog == nullptr || !e2e::PressButton(dialog, step == L"start" ? IDOK : IDCANCEL))
                return Fail(step);
        } else if (step == L"box") {
            box = e2e::WaitForWindow(e2e::kMessageBoxCaption, 0, waitMs);
            if (box == nullptr)
                return Fail(step);
            Print(e2e::ReadMessageBoxText(box));
        } else if (step == L"close-box") {
            if (box == nullptr || !e2e::PressButton(box, IDOK) || !e2e::WaitUntilGone(box, waitMs))
                return Fail(step);
            box = nullptr;
        } else if (step == L"gone") {
            if (dialog == nullptr || !e2e::WaitUntilGone(dialog, waitMs))
                return Fail(step);
        } else if (step == L"wait" && i + 1 < argc) {
            waitMs = static_cast<DWORD>(std::wcstoul(argv[++i], nullptr, 10) * 1000);
        } else if (step == L"memory") {
            if (dialog == nullptr || !PrintPeakMemory(dialog))
                return Fail(step);
        } else {
            return Fail(L"unknown step " + step);
        }
    }
    return 0;
}
