#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "npl/platform/interrupt_cleanup.h"
#include "posix_path.h"

namespace npl::platform {

namespace {

constexpr int kSignals[] = { SIGINT, SIGTERM, SIGHUP };

struct Registration {
    std::uint64_t id;
    std::string path;
};

// Changed only with the three signals blocked on the changing thread, so the handler never
// meets a list in the middle of a change; the handler itself only reads it.
std::vector<Registration>* registrations = nullptr;
std::uint64_t lastId = 0;

void OnInterrupt(int signalNumber)
{
    if (registrations != nullptr)
        for (const Registration& registration : *registrations)
            unlink(registration.path.c_str());
    // End as the signal would have ended the process without this handler.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

class SignalBlock {
public:
    SignalBlock()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int signalNumber : kSignals)
            sigaddset(&set, signalNumber);
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t previous_;
};

void InstallHandlers()
{
    for (int signalNumber : kSignals) {
        struct sigaction current { };
        // A signal the process was told to ignore (nohup) stays ignored.
        if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action { };
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        for (int other : kSignals)
            sigaddset(&action.sa_mask, other);
        sigaction(signalNumber, &action, nullptr);
    }
}

} // namespace

std::uint64_t AddInterruptCleanup(const std::u16string& path)
{
    std::string native;
    if (!ToPosixPath(path, native))
        return 0;
    SignalBlock block;
    if (registrations == nullptr) {
        registrations = new std::vector<Registration>();
        InstallHandlers();
    }
    registrations->push_back(Registration { ++lastId, std::move(native) });
    return lastId;
}

void RemoveInterruptCleanup(std::uint64_t id)
{
    if (id == 0 || registrations == nullptr)
        return;
    SignalBlock block;
    // Usually the latest registration goes first.
    for (std::size_t i = registrations->size(); i-- > 0;) {
        if ((*registrations)[i].id == id) {
            registrations->erase(registrations->begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

} // namespace npl::platform
