// The application object of a dialog-based program: the one instance the program defines is
// started by the framework's entry point, which calls InitInstance and ends the program when it
// returns 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDialog;

class CWinApp {
public:
    /// Registers this object as the program's application. `appName` null: the title is the
    /// executable's file name without folder and extension.
    explicit CWinApp(const char16_t* appName = nullptr);
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;
    virtual ~CWinApp();

    /// The program's start-up work. Non-zero runs the message loop afterwards; 0 ends the
    /// program at once.
    virtual int InitInstance() = 0;

    /// The caption of every message box the program shows.
    [[nodiscard]] const char16_t* GetTitle() const;

    /// The window that stands for the whole program (the main dialog while it runs); null when
    /// none.
    void SetMainWindow(CDialog* window) { mainWindow_ = window; }
    [[nodiscard]] CDialog* GetMainWindow() const { return mainWindow_; }

    /// Runs the message loop until the program is asked to quit; the exit code.
    int Run();

    /// The exit code of a program whose InitInstance returns 0 (0 unless set).
    void SetExitCode(int code) { exitCode_ = code; }
    [[nodiscard]] int GetExitCode() const { return exitCode_; }

private:
    int exitCode_ = 0;
    const char16_t* appName_;
    mutable char16_t title_[260] = {};
    CDialog* mainWindow_ = nullptr;
};

/// The program's application object; null before it is constructed.
[[nodiscard]] CWinApp* AfxGetApp();

/// Message-box types the program uses (the system's values): an OK button with a stop sign or
/// with an information sign.
inline constexpr unsigned kBoxIconStop = 0x10;
inline constexpr unsigned kBoxIconInformation = 0x40;
/// Yes and No buttons with a question sign, and the answer of the Yes button.
inline constexpr unsigned kBoxYesNoQuestion = 0x24;
inline constexpr int kAnswerYes = 6;

/// Shows a modal message box owned by the active window of the program, with the application
/// title as caption. `text` is 8-bit text in the process's ANSI code page. The button the user
/// pressed, or 0 when no box could be shown.
int AfxMessageBox(const char* text, unsigned type);

/// Prepares the common controls of the manifest's version 6, so that every control the
/// dialogs show is drawn in the system's current style.
void AfxEnableVisualStyles();

/// The full path of the program's own executable, as 8-bit text in the ANSI code page, written
/// into `buffer` of `size` bytes and cut to fit; the system's result (0 on failure).
std::uint32_t AfxGetModuleFileName(char* buffer, std::uint32_t size);

/// The program's command-line arguments, without its own name, split and unquoted as the
/// system does for programs' main functions; UTF-16, so that no character is lost.
[[nodiscard]] std::vector<std::u16string> AfxGetCommandLineArguments();
