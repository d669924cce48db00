/*
 * Gives each thread a message queue in the way of the Windows thread message queue. A thread
 * creates its queue, other threads post to it by thread id, and the owner blocks until a message
 * arrives. One mutex guards both the id map and the contents of every queue, and the condition
 * variables wait on that mutex. The queue leaves the map when its thread-local owner is destroyed
 * at thread end, after which posts to that id fail.
 */
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "npl/platform/process.h"
#include "npl/platform/thread_messages.h"

namespace npl::platform {

namespace {
struct Queue {
    std::deque<ThreadMessage> messages;
    std::condition_variable arrived;
};

std::mutex lock;
std::map<std::uint32_t, std::shared_ptr<Queue>> queues;

// Removes the thread's queue when the thread ends, as the system does on Windows.
struct QueueOwner {
    std::uint32_t threadId = 0;
    std::shared_ptr<Queue> queue;
    ~QueueOwner()
    {
        // A thread that never made a queue has nothing to remove.
        if (queue == nullptr)
            return;
        std::lock_guard<std::mutex> guard(lock);
        queues.erase(threadId);
    }
};
thread_local QueueOwner owner;

Queue& OwnQueue()
{
    EnsureThreadMessageQueue();
    return *owner.queue;
}
} // namespace

void EnsureThreadMessageQueue()
{
    if (owner.queue != nullptr)
        return;
    owner.threadId = CurrentThreadId();
    // The queue is built before the lock is taken, because only the map insertion needs the lock.
    owner.queue = std::make_shared<Queue>();
    std::lock_guard<std::mutex> guard(lock);
    queues[owner.threadId] = owner.queue;
}

bool PostThreadMessageTo(std::uint32_t threadId, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    std::lock_guard<std::mutex> guard(lock);
    auto found = queues.find(threadId);
    if (found == queues.end())
        return false;
    // The window handle stays null, since only thread messages exist here.
    found->second->messages.push_back({ nullptr, message, wParam, lParam });
    found->second->arrived.notify_one();
    return true;
}

int TakeThreadMessage(ThreadMessage* message)
{
    Queue& queue = OwnQueue();
    std::unique_lock<std::mutex> guard(lock);
    // The predicate guards against spurious wakeups, and the wait releases the lock so posters can
    // add messages meanwhile.
    queue.arrived.wait(guard, [&queue] { return !queue.messages.empty(); });
    *message = queue.messages.front();
    queue.messages.pop_front();
    // Returns 0 for the quit message and 1 for any other, as GetMessage does; the quit message is
    // still copied out.
    return message->message == kQuitMessage ? 0 : 1;
}

// No windows exist here, so dispatching does nothing.
void DispatchToWindow(const ThreadMessage&) { }

} // namespace npl::platform
