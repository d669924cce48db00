// One lock and one condition for every waitable object of the process: waits are rare and
// short-lived, and a wait for either of two objects needs nothing more.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "npl/platform/process.h"
#include "npl/platform/waitable.h"

namespace npl::platform {

namespace {
// One record serves as both a manual event and a thread handle. Every field after construction is
// read and written under `lock`, and the record is deleted when `references` drops to zero.
struct Waitable {
    bool signalled = false;
    int references = 1; // handles, plus the running thread of a thread object
    bool isThread = false;
    std::uint32_t exitCode = 0;
    std::string name; // events only; empty for none
    // Thread start-up:
    ThreadEntry entry = nullptr;
    void* argument = nullptr;
    std::uint32_t threadId = 0;
    bool idKnown = false;
};

// One mutex and one condition are shared by every object, so any change wakes every waiter, and
// each waiter rechecks only its own predicate.
std::mutex lock;
std::condition_variable changed;
std::map<std::string, Waitable*> namedEvents;

// Under `lock`.
void Release(Waitable* object)
{
    if (--object->references > 0)
        return;
    // The name leaves the map before the delete, so a later create by the same name never finds a
    // freed record.
    if (!object->name.empty())
        namedEvents.erase(object->name);
    delete object;
}

// Runs on the new thread. It publishes its id first, because StartThread blocks until `idKnown` is
// set.
void* RunThread(void* raw)
{
    auto* thread = static_cast<Waitable*>(raw);
    {
        std::lock_guard<std::mutex> guard(lock);
        thread->threadId = CurrentThreadId();
        thread->idKnown = true;
    }
    changed.notify_all();
    // The entry runs without the lock, so it may itself wait on or signal other objects.
    std::uint32_t exitCode = thread->entry(thread->argument);
    std::lock_guard<std::mutex> guard(lock);
    thread->exitCode = exitCode;
    thread->signalled = true;
    changed.notify_all();
    // Drops the running thread's reference. If the handle was already closed, the record is freed
    // here.
    Release(thread);
    return nullptr;
}
} // namespace

// A name already in the map returns the same record with one more reference, and `signalled` is
// ignored then. For example, two creates of one name leave references at 2, so both handles must
// be closed.
WaitHandle CreateManualEvent(bool signalled, const char* name, void*)
{
    std::lock_guard<std::mutex> guard(lock);
    if (name != nullptr && *name != '\0') {
        auto existing = namedEvents.find(name);
        if (existing != namedEvents.end()) {
            ++existing->second->references;
            return existing->second;
        }
    }
    auto* event = new (std::nothrow) Waitable;
    if (event == nullptr)
        return nullptr;
    event->signalled = signalled;
    if (name != nullptr && *name != '\0') {
        event->name = name;
        namedEvents[event->name] = event;
    }
    return event;
}

bool SignalEvent(WaitHandle handle)
{
    auto* event = static_cast<Waitable*>(handle);
    if (event == nullptr || event->isThread)
        return false;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Nothing in this file clears the flag, so once it is set every current and later wait on
        // this event returns at once.
        event->signalled = true;
    }
    changed.notify_all();
    return true;
}

bool CloseWaitHandle(WaitHandle handle)
{
    if (handle == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(lock);
    Release(static_cast<Waitable*>(handle));
    return true;
}

WaitResult WaitForObject(WaitHandle handle, std::uint32_t milliseconds)
{
    auto* object = static_cast<Waitable*>(handle);
    if (object == nullptr)
        return WaitResult::Failed;
    std::unique_lock<std::mutex> guard(lock);
    auto isSignalled = [object] { return object->signalled; };
    // With a finite timeout, wait_for returns the predicate's value at the deadline. A timeout of
    // 0 checks the flag once and does not block.
    if (milliseconds == kWaitForever) {
        changed.wait(guard, isSignalled);
        return WaitResult::Signalled;
    }
    return changed.wait_for(guard, std::chrono::milliseconds(milliseconds), isSignalled) ? WaitResult::Signalled
                                                                                         : WaitResult::TimedOut;
}

bool WaitForEither(WaitHandle first, WaitHandle second)
{
    auto* a = static_cast<Waitable*>(first);
    auto* b = static_cast<Waitable*>(second);
    if (a == nullptr || b == nullptr)
        return false;
    std::unique_lock<std::mutex> guard(lock);
    // There is no timeout. The result says only that one of the two is signalled, not which.
    changed.wait(guard, [a, b] { return a->signalled || b->signalled; });
    return true;
}

WaitHandle StartThread(
    std::uint32_t stackSize, std::uint32_t, ThreadEntry entry, void* argument, std::uint32_t* threadId)
{
    auto* thread = new (std::nothrow) Waitable;
    if (thread == nullptr)
        return nullptr;
    thread->isThread = true;
    thread->entry = entry;
    thread->argument = argument;
    // Whichever of RunThread's Release and CloseWaitHandle comes second deletes the record.
    thread->references = 2; // the handle and the running thread

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Nothing joins the thread: the record's reference count alone decides its lifetime.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) {
        // The system's minimum is a long (a call, on newer C libraries), as wide as the size on
        // 64-bit builds only: compared as sizes on both.
        const std::size_t minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
        // A nonzero size below the system minimum is raised to that minimum.
        pthread_attr_setstacksize(&attributes, stackSize < minimum ? minimum : std::size_t { stackSize });
    }
    pthread_t system;
    int failed = pthread_create(&system, &attributes, RunThread, thread);
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        // RunThread never started, so no other reference exists and a plain delete suffices.
        delete thread;
        return nullptr;
    }
    std::unique_lock<std::mutex> guard(lock);
    // The running thread holds a reference until its entry returns, so the record is still alive
    // while its id is read.
    changed.wait(guard, [thread] { return thread->idKnown; });
    *threadId = thread->threadId;
    return thread;
}

bool GetThreadExitCode(WaitHandle handle, std::uint32_t* code)
{
    auto* thread = static_cast<Waitable*>(handle);
    if (thread == nullptr || !thread->isThread)
        return false;
    std::lock_guard<std::mutex> guard(lock);
    // The exit code is only available once the thread has finished. While it runs, the answer is
    // false and `code` is untouched.
    if (!thread->signalled)
        return false;
    *code = thread->exitCode;
    return true;
}

} // namespace npl::platform
