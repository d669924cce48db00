/*
 * Drives another process's windows from outside it. Dialogs are found by polling EnumWindows for a
 * visible window of class #32770 whose text equals a caption, optionally of one process. Buttons
 * and system-menu commands are posted as WM_COMMAND and WM_SYSCOMMAND, so the caller never waits
 * on the target's handlers. Texts are read with WM_GETTEXT under a timeout. Screenshots copy the
 * window's screen rectangle into a bitmap and write it as a 24-bit BMP.
 */
#include "tests/e2e/patcher_driver.h"

#include <vector>

namespace e2e {

namespace {

// Every wait polls at this interval; a timeout of 0 gives exactly one search, since elapsed 0 >= 0
// ends the loop.
constexpr DWORD kPollMs = 50;
// Keeps a hung target from blocking the caller.
constexpr UINT kMessageTimeoutMs = 5000;
// The control of a system message box that holds its message.
constexpr int kMessageBoxTextId = 0xFFFF;

std::wstring WindowText(HWND window)
{
    // WM_GETTEXT copies at most 4095 characters plus the terminator; a failed or timed-out send
    // reads as empty text.
    wchar_t text[4096] = {};
    DWORD_PTR length = 0;
    if (SendMessageTimeoutW(
            window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, kMessageTimeoutMs, &length)
        == 0)
        return L"";
    return std::wstring(text, length);
}

struct WindowSearch {
    const wchar_t* caption;
    DWORD processId;
    HWND found;
};

// Returning FALSE stops EnumWindows at the first match. The cheap checks come first; the text
// check last, as it is the only one that sends a message.
BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    if (!IsWindowVisible(window))
        return TRUE;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (search->processId != 0 && owner != search->processId)
        return TRUE;
    // "#32770" fits in 16 characters; a longer class name is cut short and cannot match.
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    if (lstrcmpW(className, L"#32770") != 0)
        return TRUE;
    if (WindowText(window) == search->caption) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

HWND WaitForWindow(const wchar_t* caption, DWORD processId, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        WindowSearch search = { caption, processId, nullptr };
        EnumWindows(&MatchWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr)
            return search.found;
        // Unsigned subtraction keeps elapsed time right across a GetTickCount wrap.
        if (GetTickCount() - start >= timeoutMs)
            return nullptr;
        Sleep(kPollMs);
    }
}

bool WaitUntilGone(HWND window, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    // A window already gone gives true at once.
    while (IsWindow(window)) {
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(kPollMs);
    }
    return true;
}

bool PressButton(HWND dialog, int id)
{
    HWND button = GetDlgItem(dialog, id);
    if (button == nullptr)
        return false;
    // True only means the click was queued, not that it was handled.
    return PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button)) != FALSE;
}

bool ChooseSystemCommand(HWND window, WPARAM command)
{
    return PostMessageW(window, WM_SYSCOMMAND, command, 0) != FALSE;
}

std::wstring ReadMessageBoxText(HWND box) { return ReadControlText(box, kMessageBoxTextId); }

std::wstring ReadControlText(HWND dialog, int id)
{
    HWND control = GetDlgItem(dialog, id);
    return control != nullptr ? WindowText(control) : L"";
}

bool SaveScreenshot(HWND window, const std::wstring& path)
{
    RECT rect = {};
    if (!GetWindowRect(window, &rect))
        return false;
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return false;

    // Copies from the screen, so anything covering the window is captured too.
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    // The bitmap is deselected first because GetDIBits needs a bitmap not selected into a device
    // context.
    SelectObject(memory, previous);

    BITMAPINFOHEADER info = {};
    info.biSize = sizeof(info);
    info.biWidth = width;
    // A positive height gives bottom-up rows, the order a BMP file stores.
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    // Rows are padded to 4 bytes: width 101 gives 303 bytes, stored as 304.
    const DWORD stride = ((width * 3 + 3) / 4) * 4;
    std::vector<unsigned char> pixels(static_cast<size_t>(stride) * height);
    const int lines
        = GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (lines != height)
        return false;

    BITMAPFILEHEADER header = {};
    header.bfType = 0x4D42;
    // Pixels follow both headers: 14 + 40 = 54 bytes.
    header.bfOffBits = sizeof(header) + sizeof(info);
    header.bfSize = header.bfOffBits + static_cast<DWORD>(pixels.size());
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(file, &header, sizeof(header), &written, nullptr) && written == sizeof(header);
    ok = ok && WriteFile(file, &info, sizeof(info), &written, nullptr) && written == sizeof(info);
    ok = ok && WriteFile(file, pixels.data(), static_cast<DWORD>(pixels.size()), &written, nullptr)
        && written == pixels.size();
    CloseHandle(file);
    return ok;
}

} // namespace e2e
