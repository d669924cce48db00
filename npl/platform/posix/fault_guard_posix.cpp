/*
 * Runs a piece of work so that a hardware fault inside it (illegal instruction, bad memory access,
 * bus error, arithmetic error) returns false instead of ending the process. Each call installs one
 * handler for the four signals and restores the previous handlers afterwards. The handler jumps
 * back to a per-thread resume point that only the guarded thread has set.
 */
#include <setjmp.h>
#include <signal.h>

#include "npl/platform/fault_guard.h"

namespace npl::platform {

namespace {
constexpr int kFaultSignals[] = { SIGILL, SIGSEGV, SIGBUS, SIGFPE };
constexpr int kFaultSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];

thread_local sigjmp_buf* guardedResume = nullptr;

void OnFault(int signal)
{
    if (guardedResume != nullptr)
        siglongjmp(*guardedResume, 1);
    // A fault of another thread while this one is guarded: the default action, as without
    // the guard.
    ::signal(signal, SIG_DFL);
}
} // namespace

bool RunGuarded(GuardedWork work, void* context)
{
    struct sigaction handler { };
    handler.sa_handler = OnFault;
    sigemptyset(&handler.sa_mask);
    // SA_NODEFER leaves the signal unblocked while the handler runs, so the jump out does not
    // leave it blocked.
    handler.sa_flags = SA_NODEFER;
    struct sigaction previous[kFaultSignalCount] { };
    for (int i = 0; i < kFaultSignalCount; ++i)
        sigaction(kFaultSignals[i], &handler, &previous[i]);

    sigjmp_buf resume;
    // volatile keeps the value reliable after siglongjmp returns through sigsetjmp.
    volatile bool completed = false;
    // The second argument 1 saves the signal mask, so that a jump back from the handler restores
    // it.
    if (sigsetjmp(resume, 1) == 0) {
        guardedResume = &resume;
        work(context);
        completed = true;
    }
    guardedResume = nullptr;
    for (int i = 0; i < kFaultSignalCount; ++i)
        sigaction(kFaultSignals[i], &previous[i], nullptr);
    return completed;
}

} // namespace npl::platform
