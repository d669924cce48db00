// The process's standard streams: whether they reach a person at a terminal, how wide it is, and
// whether bytes pass them unchanged. Tools use this to show progress only where someone can see
// it, and to write a file's bytes to a pipe.
#pragma once

namespace npl::platform {

enum class StandardStream { Output, Error };

/// True when `stream` is an interactive terminal (a console window on Windows); false for a
/// file, a pipe, a null device, or when the process has no such stream.
[[nodiscard]] bool IsTerminal(StandardStream stream);

/// The number of character columns of the terminal behind `stream`; 0 when it is not a
/// terminal or its width cannot be had.
[[nodiscard]] int GetTerminalWidth(StandardStream stream);

/// Makes standard output pass bytes unchanged (Windows would otherwise turn "\n" into "\r\n"
/// and stop at 0x1A); POSIX streams always do. False when the mode cannot be changed.
[[nodiscard]] bool SetStandardOutputBinary();

} // namespace npl::platform
