/*
 * Runs the whole patcher from InitInstance. The command line is parsed first, and then the program
 * shows the usage text, runs the patch job without a window, or shows the patch dialog modally.
 * The library is started only after the command line is accepted and is closed after the run. The
 * exit code is stored for WinMain to return.
 */
#include "app/patch_app.h"

#include "app/command_line_options.h"
#include "app/install_registry.h"
#include "app/patch_dialog.h"
#include "app/patch_job.h"
#include "app/player_texts.h"
#include "npl/platform/registry.h"
#include "npl/runtime/library.h"

// The one application object, constructed before the program's entry runs.
CPatchApp theApp;

namespace {

/// The log in the user's temporary folder; empty when the system names none.
std::u16string DefaultLogPath()
{
    std::u16string folder;
    // An unexpanded '%TEMP%' means the variable is not set.
    if (!npl::platform::ExpandEnvironmentText(u"%TEMP%", &folder) || folder.empty() || folder == u"%TEMP%")
        return std::u16string();
    if (folder.back() != u'\\' && folder.back() != u'/')
        folder += u'\\';
    return folder + patcher::kLogFileName;
}

/// The whole run without a window: the exit code.
int RunSilently(const patcher::CommandLineOptions& options, const std::u16string& logPath)
{
    patcher::ProgramArchiveSource source;
    patcher::RegistryInstalledVersion version(options.folder);
    patcher::PatchLog log(logPath);
    // A folder from the command line takes precedence; an empty registry location hands the job an
    // empty folder.
    const std::u16string folder = options.folder.empty() ? patcher::ReadInstallLocation() : options.folder;
    patcher::PatchJob job(source, version, log, folder);
    const patcher::PatchOutcome outcome = job.Run();
    return patcher::ExitCodeOf(outcome, job.Problem().kind);
}

} // namespace

int CPatchApp::InitInstance()
{
    patcher::CommandLineOptions options;
    std::u16string bad;
    if (!patcher::ParseCommandLine(AfxGetCommandLineArguments(), options, bad)) {
        if (!options.silent) {
            AfxEnableVisualStyles();
            const std::string text
                = patcher::kBadCommandLineText + patcher::ToCodePage932(bad) + "\n\n" + patcher::kUsageText;
            AfxMessageBox(text.c_str(), kBoxIconStop);
        }
        SetExitCode(patcher::kExitBadCommandLine);
        return 0;
    }
    if (options.help) {
        AfxEnableVisualStyles();
        AfxMessageBox(patcher::kUsageText, kBoxIconInformation);
        // Asking for help counts as a successful run.
        SetExitCode(patcher::kExitApplied);
        return 0;
    }
    const std::u16string logPath = options.logPath.empty() ? DefaultLogPath() : options.logPath;
    if (!options.silent)
        AfxEnableVisualStyles();
    vexInitializeLibrary();
    if (options.silent) {
        SetExitCode(RunSilently(options, logPath));
    } else {
        // The dialog and its file objects live between the library's start and its close.
        CPatchDialog dialog;
        dialog.SetRunSettings(options.folder, logPath);
        // Registered as the main window so that message boxes shown during the run are owned by
        // the dialog, and cleared before the dialog object goes out of scope.
        SetMainWindow(&dialog);
        (void)dialog.DoModal();
        SetMainWindow(nullptr);
        SetExitCode(dialog.ExitCode());
    }
    vexCloseLibrary();
    return 0;
}
