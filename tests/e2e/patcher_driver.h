// Drives the real patcher from another process, as a person would: finds its windows, presses
// buttons, picks system-menu commands, reads message-box texts and takes screenshots.
#pragma once

#include <windows.h>

#include <string>

namespace e2e {

/// Window captions of the patcher (the patch dialog, its message boxes, the about box).
inline constexpr const wchar_t* kDialogCaption = L"Velmoraパッチ";
inline constexpr const wchar_t* kMessageBoxCaption = L"VelmoraPatch";
inline constexpr const wchar_t* kAboutCaption = L"パッチのﾊﾞｰｼﾞｮﾝ情報";

/// The system command of the about box, as the patch dialog adds it to its system menu.
inline constexpr WPARAM kAboutCommand = 16;

/// A visible top-level dialog window with `caption`, of process `processId` (0: of any
/// process), once it exists; null when none appears within `timeoutMs`.
[[nodiscard]] HWND WaitForWindow(const wchar_t* caption, DWORD processId, DWORD timeoutMs);

/// True once `window` no longer exists, waiting up to `timeoutMs`.
[[nodiscard]] bool WaitUntilGone(HWND window, DWORD timeoutMs);

/// Presses the button `id` of `dialog`, as a click would (the click is posted, so a handler
/// that opens a modal box does not hold the caller).
bool PressButton(HWND dialog, int id);

/// Picks the system-menu command `command` of `window` (posted).
bool ChooseSystemCommand(HWND window, WPARAM command);

/// The text of a message box's message.
[[nodiscard]] std::wstring ReadMessageBoxText(HWND box);

/// The text of the control `id` of `dialog`.
[[nodiscard]] std::wstring ReadControlText(HWND dialog, int id);

/// Saves what the screen shows of `window` as a 24-bit BMP file. False when it cannot.
bool SaveScreenshot(HWND window, const std::wstring& path);

} // namespace e2e
