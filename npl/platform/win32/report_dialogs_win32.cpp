/*
 * Modal dialogs for the crash reporter: a Yes/No or Yes/No/Cancel message box with no owner
 * window, and the common save dialog offering one file type.
 */
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>

#include <string>

#include "npl/platform/report_dialogs.h"

namespace npl::platform {

int ShowReportBox(const char* caption, const char* text, ReportButtons buttons)
{
    UINT type = (buttons == ReportButtons::YesNoCancel ? MB_YESNOCANCEL : MB_YESNO) | MB_SETFOREGROUND;
    return MessageBoxA(nullptr, text, caption, type);
}

bool AskSaveFileName(const SaveFileQuestion& question, char* path, std::uint32_t capacity)
{
    if (capacity == 0)
        return false;
    InitCommonControls();
    // Pairs of name and pattern, the list ended by an empty name.
    std::string filter = std::string(question.filterName) + '\0' + question.filterPattern + '\0' + '\0';
    // The dialog starts with an empty file name; the chosen path is written back into `path`, up
    // to `capacity` characters.
    path[0] = '\0';
    OPENFILENAMEA dialog {};
    dialog.lStructSize = sizeof dialog;
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = path;
    dialog.nMaxFile = capacity;
    dialog.lpstrTitle = question.title;
    dialog.lpstrDefExt = question.defaultExtension;
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    // False for Cancel as well as for a dialog error.
    return GetSaveFileNameA(&dialog) != 0;
}

} // namespace npl::platform
