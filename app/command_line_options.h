// The patcher's command line, for publishers' launchers: /silent, /dir=PATH, /log=PATH and /?,
// and the exit codes that tell a launcher how the run ended.
#pragma once

#include <string>
#include <vector>

#include "app/patch_procedure.h"

namespace patcher {

struct CommandLineOptions {
    bool silent = false; ///< no dialog and no message box
    bool help = false; ///< show the options and do nothing else
    std::u16string folder; ///< the install folder to patch instead of the registry's; empty: none
    std::u16string logPath; ///< the log to append to instead of the default; empty: the default
};

/// Reads the arguments (without the program's name). Names are taken in any letter case, with
/// '/' or '-' before them. False, with the argument not understood in `bad`, for an unknown
/// option, an option given twice, an empty value, or a folder that is not an absolute path
/// (a relative one would name a folder below whatever the current folder happens to be).
/// `options.silent` is set even then, so that a silent run shows no box about its bad
/// command line either.
[[nodiscard]] bool ParseCommandLine(
    const std::vector<std::u16string>& arguments, CommandLineOptions& options, std::u16string& bad);

/// Exit codes of the program.
enum ExitCode : int {
    kExitApplied = 0,
    kExitNotInstalled = 1,
    kExitNoPatchData = 2, ///< no patch data, or damaged patch data
    kExitFailed = 3, ///< also: another patch run held the folder
    kExitStopped = 4, ///< the player stopped the run or left the dialog without a patch applied
    kExitBadCommandLine = 5,
};

/// The exit code of a run that ended with `outcome`, for a failure of `kind`: a failure
/// caused by damaged patch data is told as such.
[[nodiscard]] int ExitCodeOf(PatchOutcome outcome, extraction::ProblemKind kind);

/// A drive path (C:\...) or a network path (\\server\share\...).
[[nodiscard]] bool IsAbsoluteWindowsPath(const std::u16string& path);

} // namespace patcher
