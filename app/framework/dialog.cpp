/*
 * Runs modal Windows dialogs for CDialog objects. DoModal passes the object's pointer as the
 * creation parameter. The static procedure stores it in the window's user data on WM_INITDIALOG
 * and then routes commands, system commands, painting, drag-icon queries and the program's WM_APP
 * messages to the object's virtual handlers. The object holds the window handle only from
 * WM_INITDIALOG to WM_NCDESTROY, so helpers that test it do nothing outside that span. CPaintDC
 * brackets one paint pass, and the free functions load strings and icons from the executable's
 * resources.
 */
#include <windows.h>

#include <commctrl.h>

#include "app/framework/dialog.h"
#include "app/framework/win_app.h"

// The header defines these numbers without windows.h, and the asserts keep them equal to the
// system's.
static_assert(kIdOk == IDOK && kIdCancel == IDCANCEL, "the system's button ids");
static_assert(kSysCommandClose == SC_CLOSE, "the system command of the close box");

// Routes the messages of a dialog window to the handlers of its object.
class CDialogMessages {
public:
    static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_INITDIALOG) {
            auto* dialog = reinterpret_cast<CDialog*>(lParam);
            // Stored before OnInitDialog runs, so messages sent during initialisation already find
            // the object.
            SetWindowLongPtrW(window, DWLP_USER, lParam);
            dialog->window_ = window;
            return dialog->OnInitDialog() != 0 ? TRUE : FALSE;
        }
        auto* dialog = reinterpret_cast<CDialog*>(GetWindowLongPtrW(window, DWLP_USER));
        // Messages that arrive before WM_INITDIALOG, such as WM_SETFONT, find no object yet and
        // get the default handling.
        if (dialog == nullptr)
            return FALSE;
        switch (message) {
        case WM_COMMAND:
            // Buttons, Enter and Escape all arrive here; other commands are not the dialog's.
            if (LOWORD(wParam) == IDOK) {
                dialog->OnOK();
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                dialog->OnCancel();
                return TRUE;
            }
            return FALSE;
        case WM_SYSCOMMAND:
            if (dialog->OnSysCommand(static_cast<unsigned>(wParam), static_cast<std::intptr_t>(lParam)) == 0)
                return FALSE;
            // A handled command reports a zero result. Returning FALSE above leaves an unhandled
            // command to the system, which turns the close box into IDCANCEL.
            SetWindowLongPtrW(window, DWLP_MSGRESULT, 0);
            return TRUE;
        case WM_PAINT:
            return dialog->OnPaint() != 0 ? TRUE : FALSE;
        case WM_QUERYDRAGICON:
            // One of the messages whose answer a dialog procedure returns directly.
            return reinterpret_cast<INT_PTR>(dialog->OnQueryDragIcon());
        case WM_NCDESTROY:
            // Clearing the handle here makes the destructor skip DestroyWindow, and the helpers
            // see no window once the dialog has ended.
            dialog->window_ = nullptr;
            return FALSE;
        default:
            // Only offsets 0 to 0x3FFF belong to the program. The handler gets the offset rather
            // than the raw message number, matching PostOwnMessage.
            if (message >= WM_APP && message < WM_APP + 0x4000)
                return dialog->OnOwnMessage(message - WM_APP) != 0 ? TRUE : FALSE;
            return FALSE;
        }
    }
};

CDialog::CDialog(unsigned templateId, CDialog* parent)
    : templateId_(templateId)
    , parent_(parent)
{
}

CDialog::~CDialog()
{
    if (window_ != nullptr)
        DestroyWindow(static_cast<HWND>(window_));
}

int CDialog::DoModal()
{
    // The classes of the common controls a template may hold (the progress bar) must be
    // registered before the dialog is made.
    INITCOMMONCONTROLSEX controls = { sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS };
    InitCommonControlsEx(&controls);
    HWND owner = nullptr;
    // The owner is the explicit parent, or else the application's main dialog, unless this object
    // is that dialog, which never owns itself.
    if (parent_ != nullptr) {
        owner = static_cast<HWND>(parent_->window_);
    } else if (CWinApp* app = AfxGetApp();
               app != nullptr && app->GetMainWindow() != this && app->GetMainWindow() != nullptr) {
        owner = static_cast<HWND>(app->GetMainWindow()->window_);
    }
    // DialogBoxParamW runs its own modal loop and returns the value given to EndDialog, or -1 when
    // creation fails.
    INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId_), owner,
        &CDialogMessages::Procedure, reinterpret_cast<LPARAM>(this));
    return static_cast<int>(result);
}

void CDialog::EndDialog(int result)
{
    if (window_ != nullptr)
        ::EndDialog(static_cast<HWND>(window_), result);
}

int CDialog::OnInitDialog() { return 1; }

void CDialog::OnOK()
{
    // A failed data exchange keeps the dialog open.
    if (UpdateData(1) == 0)
        return;
    EndDialog(kIdOk);
}

void CDialog::OnCancel() { EndDialog(kIdCancel); }

int CDialog::UpdateData(int save)
{
    DoDataExchange(save);
    return 1;
}

void CDialog::DoDataExchange(int) { }

int CDialog::OnSysCommand(unsigned, std::intptr_t) { return 0; }

int CDialog::OnPaint() { return 0; }

IconHandle CDialog::OnQueryDragIcon() { return nullptr; }

int CDialog::OnOwnMessage(unsigned) { return 0; }

bool CDialog::PostOwnMessage(unsigned offset)
{
    HWND window = static_cast<HWND>(window_);
    // Offsets of 0x4000 or more are refused, which keeps the message within the range the
    // procedure routes to OnOwnMessage.
    return window != nullptr && offset < 0x4000 && PostMessageW(window, WM_APP + offset, 0, 0) != FALSE;
}

bool CDialog::RunMessagesUntil(npl::platform::WaitHandle object)
{
    HANDLE handle = static_cast<HANDLE>(object);
    for (;;) {
        // Waits on the object and on queued input at once; WAIT_OBJECT_0 + 1 means messages are
        // waiting.
        DWORD woken = MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0)
            return true;
        if (woken != WAIT_OBJECT_0 + 1)
            return false;
        MSG message;
        // Drains every pending message before waiting again, because the wait wakes only for input
        // that arrived since the last check.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // The quit message is posted again, so the outer loop it was taken from still
                // ends.
                PostQuitMessage(static_cast<int>(message.wParam));
                return false;
            }
            HWND window = static_cast<HWND>(window_);
            // The dialog handles its own navigation keys, such as Tab, Enter and Escape, instead
            // of having them dispatched.
            if (window != nullptr && IsDialogMessageW(window, &message))
                continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

bool CDialog::HasSystemMenu() const
{
    return window_ != nullptr && GetSystemMenu(static_cast<HWND>(window_), FALSE) != nullptr;
}

void CDialog::AppendSystemMenuSeparator()
{
    if (HMENU menu = GetSystemMenu(static_cast<HWND>(window_), FALSE))
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
}

void CDialog::AppendSystemMenuItem(unsigned command, const EWideString& text)
{
    if (HMENU menu = GetSystemMenu(static_cast<HWND>(window_), FALSE))
        AppendMenuW(menu, MF_STRING, command, reinterpret_cast<const wchar_t*>(text.GetText()));
}

void CDialog::SetIcon(IconHandle icon, bool big)
{
    SendMessageW(static_cast<HWND>(window_), WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

bool CDialog::IsIconic() const { return window_ != nullptr && ::IsIconic(static_cast<HWND>(window_)) != FALSE; }

void CDialog::GetClientSize(int* width, int* height) const
{
    RECT client = {};
    GetClientRect(static_cast<HWND>(window_), &client);
    *width = client.right - client.left;
    *height = client.bottom - client.top;
}

void CDialog::SetControlText(int id, const std::u16string& text)
{
    SetDlgItemTextW(static_cast<HWND>(window_), id, reinterpret_cast<const wchar_t*>(text.c_str()));
}

void CDialog::EnableControl(int id, bool enabled)
{
    if (HWND control = GetDlgItem(static_cast<HWND>(window_), id))
        EnableWindow(control, enabled ? TRUE : FALSE);
}

void CDialog::SetProgressBar(int id, unsigned position, unsigned range)
{
    HWND bar = GetDlgItem(static_cast<HWND>(window_), id);
    if (bar == nullptr)
        return;
    // The range is set before the position, so the position is not clipped to the previous range.
    SendMessageW(bar, PBM_SETRANGE32, 0, static_cast<LPARAM>(range));
    SendMessageW(bar, PBM_SETPOS, position, 0);
}

// The PAINTSTRUCT lives in a raw buffer so that the header needs no system types, and this check
// keeps the buffer big enough.
static_assert(sizeof(PAINTSTRUCT) <= 72 && alignof(PAINTSTRUCT) <= 8, "the paint record fits CPaintDC");

CPaintDC::CPaintDC(CDialog* dialog)
    : window_(dialog->GetSafeHwnd())
{
    device_ = BeginPaint(static_cast<HWND>(window_), reinterpret_cast<PAINTSTRUCT*>(paint_));
}

// EndPaint runs however the paint handler leaves its scope, closing the pass that BeginPaint
// opened.
CPaintDC::~CPaintDC() { EndPaint(static_cast<HWND>(window_), reinterpret_cast<PAINTSTRUCT*>(paint_)); }

void CPaintDC::EraseIconBackground()
{
    SendMessageW(static_cast<HWND>(window_), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(device_), 0);
}

void CPaintDC::DrawIcon(int x, int y, IconHandle icon)
{
    ::DrawIcon(static_cast<HDC>(device_), x, y, static_cast<HICON>(icon));
}

void GetSystemIconSize(int* width, int* height)
{
    *width = GetSystemMetrics(SM_CXICON);
    *height = GetSystemMetrics(SM_CYICON);
}

EWideString LoadResourceString(unsigned id)
{
    // With a buffer size of 0 the system hands out a read-only pointer to the resource's text,
    // which is not zero-terminated; the result is its length.
    const wchar_t* text = nullptr;
    int length = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<wchar_t*>(&text), 0);
    EWideString result;
    if (length <= 0 || text == nullptr)
        return result;
    for (int i = 0; i < length; ++i)
        result += static_cast<char16_t>(text[i]);
    return result;
}

IconHandle LoadResourceIcon(unsigned id)
{
    // LR_DEFAULTSIZE with zero sizes picks the system's icon metrics rather than the size of the
    // resource's first image.
    return LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE);
}
