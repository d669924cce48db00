// The crash reporter's questions to the user and its choice of a log file.
#pragma once

#include <cstdint>

#include "npl/platform/message_box.h"

namespace npl::platform {

inline constexpr int kAnswerCancel = 2; ///< the Win32 IDCANCEL value

enum class ReportButtons { YesNo, YesNoCancel };

/// Shows `text` (8-bit, code page 932) with `caption` and no owner window, brought to the
/// foreground, and returns kAnswerYes, kAnswerNo or (YesNoCancel only) kAnswerCancel.
/// POSIX asks on the terminal (standard input and standard error); without one nothing waits
/// and the answer is the one that ends the program soonest: Cancel, or No for YesNo.
[[nodiscard]] int ShowReportBox(const char* caption, const char* text, ReportButtons buttons);

struct SaveFileQuestion {
    const char* title;
    const char* filterName; ///< "error log file (*.log)"
    const char* filterPattern; ///< "*.log"
    const char* defaultExtension; ///< "log", added when the name has no extension
};

/// Asks for the name of a file to write: Windows shows the save dialog (overwrite prompt,
/// no read-only box, the folder must exist), POSIX asks on the terminal. Writes the chosen
/// path into `path` (room for `capacity` bytes) and returns true; false when the user cancels
/// or nobody can be asked.
[[nodiscard]] bool AskSaveFileName(const SaveFileQuestion& question, char* path, std::uint32_t capacity);

} // namespace npl::platform
