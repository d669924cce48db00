/*
 * Answers terminal questions about standard output and standard error through isatty and the
 * window-size ioctl.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "npl/platform/terminal.h"

namespace npl::platform {

namespace {
// Every stream other than Output maps to standard error.
int Descriptor(StandardStream stream) { return stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO; }
} // namespace

bool IsTerminal(StandardStream stream) { return isatty(Descriptor(stream)) == 1; }

int GetTerminalWidth(StandardStream stream)
{
    winsize size {};
    // Zero means the width is unknown: the stream is not a terminal, or the ioctl failed.
    if (!IsTerminal(stream) || ioctl(Descriptor(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

// POSIX streams translate no line ends, so there is nothing to switch.
bool SetStandardOutputBinary() { return true; }

} // namespace npl::platform
