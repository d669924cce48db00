#include <signal.h>
#include <unistd.h>

#include "npl/platform/fault_injection.h"

namespace npl::platform {

void KillThisProcess()
{
    kill(getpid(), SIGKILL);
    // SIGKILL cannot be caught or blocked; should it somehow not have ended the process yet,
    // nothing of the program may run on.
    _exit(137);
}

} // namespace npl::platform
