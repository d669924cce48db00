/*
 * Provides the single application object, the entry point and helpers for message boxes, common
 * controls and the command line. The CWinApp constructor records the object in a file-level
 * pointer that AfxGetApp returns. WinMain runs after static construction and calls InitInstance,
 * then either ends with the stored exit code or enters the message loop. AfxMessageBox takes its
 * caption and owning main dialog from that object.
 */
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include "app/framework/dialog.h"
#include "app/framework/win_app.h"

static_assert(kBoxIconStop == MB_ICONSTOP && kBoxIconInformation == MB_ICONINFORMATION, "the system's box types");
static_assert(kBoxYesNoQuestion == (MB_YESNO | MB_ICONQUESTION) && kAnswerYes == IDYES, "the question box");

namespace {

CWinApp* theApplication = nullptr;

} // namespace

CWinApp::CWinApp(const char16_t* appName)
    : appName_(appName)
{
    // The last object constructed wins, and the destructor clears the pointer only if it still
    // points to this object.
    theApplication = this;
}

CWinApp::~CWinApp()
{
    if (theApplication == this)
        theApplication = nullptr;
}

const char16_t* CWinApp::GetTitle() const
{
    if (appName_ != nullptr)
        return appName_;
    // The title is built into the mutable buffer on the first request and reused after that.
    if (title_[0] == 0) {
        // The executable's file name without folder and extension.
        wchar_t path[MAX_PATH + 1] = {};
        DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        // A path that fills the buffer may have been cut, so it gives an empty title rather than a
        // wrong one.
        if (length == 0 || length >= MAX_PATH)
            return u"";
        const wchar_t* name = path;
        for (const wchar_t* c = path; *c != 0; ++c) {
            if (*c == L'\\' || *c == L'/' || *c == L':')
                name = c + 1;
        }
        std::size_t count = 0;
        // Copies at most 259 characters, so the buffer keeps its terminator.
        while (name[count] != 0 && count + 1 < sizeof(title_) / sizeof(title_[0])) {
            title_[count] = static_cast<char16_t>(name[count]);
            ++count;
        }
        // Only the last dot is cut: 'patch.v2.exe' becomes 'patch.v2'.
        for (std::size_t i = count; i-- > 0;) {
            if (title_[i] == u'.') {
                title_[i] = 0;
                break;
            }
        }
    }
    return title_;
}

int CWinApp::Run()
{
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // GetMessageW returns 0 for WM_QUIT, whose wParam carries the code given to PostQuitMessage.
    return static_cast<int>(message.wParam);
}

CWinApp* AfxGetApp() { return theApplication; }

int AfxMessageBox(const char* text, unsigned type)
{
    // The first call only measures; because the length given is -1, the result includes the
    // terminator.
    int length = MultiByteToWideChar(CP_ACP, 0, text != nullptr ? text : "", -1, nullptr, 0);
    if (length <= 0)
        return 0;
    wchar_t* wide = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, sizeof(wchar_t) * length));
    if (wide == nullptr)
        return 0;
    MultiByteToWideChar(CP_ACP, 0, text != nullptr ? text : "", -1, wide, length);

    HWND owner = nullptr;
    const wchar_t* caption = L"";
    if (CWinApp* app = AfxGetApp()) {
        caption = reinterpret_cast<const wchar_t*>(app->GetTitle());
        if (CDialog* main = app->GetMainWindow())
            owner = static_cast<HWND>(main->GetSafeHwnd());
    }
    int answer = MessageBoxW(owner, wide, caption, type);
    HeapFree(GetProcessHeap(), 0, wide);
    return answer;
}

void AfxEnableVisualStyles()
{
    INITCOMMONCONTROLSEX controls = { sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS };
    InitCommonControlsEx(&controls);
}

std::uint32_t AfxGetModuleFileName(char* buffer, std::uint32_t size)
{
    return GetModuleFileNameA(GetModuleHandleA(nullptr), buffer, size);
}

std::vector<std::u16string> AfxGetCommandLineArguments()
{
    std::vector<std::u16string> arguments;
    int count = 0;
    wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
    if (split == nullptr)
        return arguments;
    // Index 0 is the program's own name and is skipped.
    for (int i = 1; i < count; ++i)
        arguments.emplace_back(reinterpret_cast<const char16_t*>(split[i]));
    LocalFree(split);
    return arguments;
}

// The program's entry: the application object defined by the program was constructed before
// this runs.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    CWinApp* app = AfxGetApp();
    if (app == nullptr)
        return 0;
    if (app->InitInstance() == 0)
        return app->GetExitCode();
    return app->Run();
}
