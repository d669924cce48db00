/*
 * Queries on the process's standard output and error streams: whether one is a console, the
 * console's visible width, and switching stdout's C runtime stream to binary mode.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "npl/platform/terminal.h"

namespace npl::platform {

namespace {
HANDLE Handle(StandardStream stream)
{
    return GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}
} // namespace

// A console answers GetConsoleMode; files, pipes and the null device do not.
bool IsTerminal(StandardStream stream)
{
    HANDLE handle = Handle(stream);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != FALSE;
}

int GetTerminalWidth(StandardStream stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info {};
    if (!IsTerminal(stream) || GetConsoleScreenBufferInfo(Handle(stream), &info) == FALSE)
        return 0;
    // The window rectangle is inclusive, so Left 0 and Right 79 give a width of 80.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool SetStandardOutputBinary() { return _setmode(_fileno(stdout), _O_BINARY) != -1; }

} // namespace npl::platform
