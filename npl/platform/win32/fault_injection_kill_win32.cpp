#include <windows.h>

#include "npl/platform/fault_injection.h"

namespace npl::platform {

void KillThisProcess()
{
    TerminateProcess(GetCurrentProcess(), 9);
    // TerminateProcess of the calling process does not return; the loop only satisfies the
    // compiler's view of a function that ends nothing.
    for (;;)
        Sleep(INFINITE);
}

} // namespace npl::platform
