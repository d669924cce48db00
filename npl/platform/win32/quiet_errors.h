// Keeps the system's error boxes away while a file call runs: a drive without its disk would
// otherwise ask the user ("There is no disk in the drive") in the middle of a library call.
#pragma once

#include <windows.h>

namespace npl::platform {

/// Sets the process's error mode to fail critical errors for the scope, and restores the mode
/// it found.
class QuietErrors {
public:
    QuietErrors()
        : previous_(SetErrorMode(SEM_FAILCRITICALERRORS))
    {
    }
    ~QuietErrors() { SetErrorMode(previous_); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    UINT previous_;
};

} // namespace npl::platform
