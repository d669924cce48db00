/*
 * Tests for NPLEventObject and NPLThread: an event's states before creation, after Set and after
 * Close, events shared by name, kind tests and casts answered by class name, and threads whose
 * exit code comes from their routine or from a message loop stopped by kQuitMessage. The thread
 * tests also cover refusing a second Start while a handle is held, restarting after Close,
 * refusing a suspended start, and posting to a thread that has ended.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "npl/runtime/thread.h"

using npl::platform::kQuitMessage;
using npl::platform::PostThreadMessageTo;

namespace {

TEST(EventObject, WaitTimesOutUntilSetAndStaysSignalled)
{
    NPLEventObject event;
    // Before Create there is no handle, so Wait reports failure rather than a timeout.
    EXPECT_EQ(event.Wait(0), NPLSyncObject::WaitFailed) << "no handle yet";
    ASSERT_EQ(event.Create(0, nullptr, nullptr), 0);
    EXPECT_EQ(event.Wait(0), NPLSyncObject::WaitTimedOut);
    EXPECT_EQ(event.Wait(20), NPLSyncObject::WaitTimedOut);
    EXPECT_EQ(event.Set(), 0);
    EXPECT_EQ(event.Wait(0), NPLSyncObject::WaitSignalled);
    // A successful wait does not reset the event, so a second zero wait still sees it signalled.
    EXPECT_EQ(event.Wait(0), NPLSyncObject::WaitSignalled) << "manual reset";
    // Only the low byte of the initial state counts.
    ASSERT_EQ(event.Create(0x100, nullptr, nullptr), 0);
    // 0x100 has a low byte of 0, so the event starts unsignalled; 0x101 below has a low byte of 1
    // and starts signalled.
    EXPECT_EQ(event.Wait(0), NPLSyncObject::WaitTimedOut);
    ASSERT_EQ(event.Create(0x101, nullptr, nullptr), 0);
    EXPECT_EQ(event.Wait(0), NPLSyncObject::WaitSignalled);
    // Close answers nonzero when it closed a handle and 0 when there was none; Set on a closed
    // event then reports 1.
    EXPECT_NE(event.Close(), 0);
    EXPECT_EQ(event.Close(), 0) << "nothing left to close";
    EXPECT_EQ(event.Set(), 1);
}

TEST(EventObject, OneNameIsOneEvent)
{
    NPLEventObject first;
    NPLEventObject second;
    ASSERT_EQ(first.Create(0, "npl-event-test-shared", nullptr), 0);
    ASSERT_EQ(second.Create(1, "npl-event-test-shared", nullptr), 0);
    // Creating under an existing name opens that event, so the initial state of 1 passed here is
    // ignored.
    EXPECT_EQ(second.Wait(0), NPLSyncObject::WaitTimedOut) << "the existing event keeps its state";
    first.Set();
    EXPECT_EQ(second.Wait(0), NPLSyncObject::WaitSignalled);
}

TEST(SyncClasses, AnswerTheKindTestsByTheirNames)
{
    NPLEventObject event;
    NPLThread thread;
    EXPECT_STREQ(event.GetClassName(), "NPLEventObject");
    EXPECT_STREQ(thread.GetClassName(), "NPLThread");
    struct Case {
        NPLObject* object;
        const char* name;
        int expected;
    };
    const Case cases[] = {
        { &event, "NPLEventObject", 1 },
        { &event, "NPLSyncObject", 1 },
        { &event, "NPLObject", 1 },
        { &event, "NPLThread", 0 },
        { &thread, "NPLThread", 1 },
        { &thread, "NPLSyncObject", 0 }, // the thread answers for NPLObject directly
        { &thread, "NPLObject", 1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.object->IsKindOf(c.name), c.expected) << c.object->GetClassName() << " as " << c.name;
    // DynamicCast agrees with IsKindOf: it returns the object itself when the kind matches and
    // nullptr otherwise.
    EXPECT_EQ(event.DynamicCast(NPLSyncObject::ClassName), &event);
    EXPECT_EQ(thread.DynamicCast(NPLSyncObject::ClassName), nullptr);
    EXPECT_EQ(thread.DynamicCast(NPLObject::ClassName), &thread);
}

TEST(Thread, RoutineResultIsTheExitCode)
{
    NPLThread thread;
    // The routine returns 7 only when Start passed it 42, so an exit code of 7 shows the parameter
    // arrived.
    auto returnSeven = [](NPLThread*, std::uintptr_t parameter) -> std::uint32_t { return parameter == 42 ? 7 : 0; };
    ASSERT_EQ(thread.Start(0, 0, returnSeven, 42), 0);
    EXPECT_EQ(thread.Wait(0xFFFFFFFF), NPLSyncObject::WaitSignalled);
    std::uint32_t code = 0;
    ASSERT_TRUE(thread.GetExitCode(&code));
    EXPECT_EQ(code, 7u);
    // Asking again gives the same answer, so waiting does not use up the ended thread's signal.
    EXPECT_EQ(thread.Wait(0), NPLSyncObject::WaitSignalled) << "the ended thread's handle stays signalled";
}

// Counts its hooks and records the messages its loop dispatches.
class CountingThread final : public NPLThread {
public:
    std::atomic<int> starts { 0 };
    std::atomic<int> exits { 0 };
    std::vector<std::uint32_t> dispatched;
    void OnStart() override { ++starts; }
    void OnExit() override { ++exits; }
    void DispatchThreadMessage(const npl::platform::ThreadMessage* message) override
    {
        // Records the message first, then forwards it so the base loop still handles it.
        dispatched.push_back(message->message);
        NPLThread::DispatchThreadMessage(message);
    }
};

TEST(Thread, MessageLoopRunsUntilTheQuitMessage)
{
    CountingThread thread;
    // With no routine, Start runs the message loop; its exit code below is 0.
    ASSERT_EQ(thread.Start(0, 0, nullptr, 0), 0);
    // Start returns once the queue exists: nothing posted from here on is lost.
    ASSERT_TRUE(PostThreadMessageTo(thread.GetThreadId(), 0x8001, 1, 2));
    ASSERT_TRUE(PostThreadMessageTo(thread.GetThreadId(), 0x8002, 3, 4));
    ASSERT_TRUE(PostThreadMessageTo(thread.GetThreadId(), kQuitMessage, 0, 0));
    EXPECT_EQ(thread.Wait(0xFFFFFFFF), NPLSyncObject::WaitSignalled);
    std::uint32_t code = 99;
    ASSERT_TRUE(thread.GetExitCode(&code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(thread.starts, 1);
    EXPECT_EQ(thread.exits, 1);
    // kQuitMessage ends the loop without passing through DispatchThreadMessage, so only the two
    // posted messages appear.
    EXPECT_EQ(thread.dispatched, (std::vector<std::uint32_t> { 0x8001, 0x8002 }));
}

TEST(Thread, StartFailsWhileAThreadIsHeldAndWorksAgainAfterClose)
{
    NPLThread thread;
    ASSERT_EQ(thread.Start(0, 0, nullptr, 0), 0);
    npl::platform::WaitHandle handle = thread.GetHandle();
    std::uint32_t id = thread.GetThreadId();
    // A second Start while a thread is held returns 1 and keeps the running thread's handle and
    // id.
    EXPECT_EQ(thread.Start(0, 0, nullptr, 0), 1);
    EXPECT_EQ(thread.GetHandle(), handle);
    EXPECT_EQ(thread.GetThreadId(), id);
    ASSERT_TRUE(PostThreadMessageTo(id, kQuitMessage, 0, 0));
    EXPECT_EQ(thread.Wait(0xFFFFFFFF), NPLSyncObject::WaitSignalled);
    EXPECT_NE(thread.Close(), 0);
    EXPECT_EQ(thread.Close(), 0);
    // After Close the object holds no handle, so Wait fails and a new Start is allowed.
    EXPECT_EQ(thread.Wait(0), NPLSyncObject::WaitFailed);

    auto returnThree = [](NPLThread*, std::uintptr_t) -> std::uint32_t { return 3; };
    ASSERT_EQ(thread.Start(0, 0, returnThree, 0), 0);
    EXPECT_EQ(thread.Wait(0xFFFFFFFF), NPLSyncObject::WaitSignalled);
    std::uint32_t code = 0;
    ASSERT_TRUE(thread.GetExitCode(&code));
    EXPECT_EQ(code, 3u);
}

TEST(Thread, SuspendedStartIsRefusedRatherThanWaitedForEver)
{
    NPLThread thread;
    EXPECT_EQ(thread.Start(0, NPLThread::CreateSuspended, nullptr, 0), 1);
    // The refusal leaves no handle behind.
    EXPECT_EQ(thread.GetHandle(), nullptr);
}

TEST(Thread, PostToAThreadWithoutQueueFails)
{
    NPLThread thread;
    // This routine returns at once and runs no message loop.
    ASSERT_EQ(thread.Start(
                  0, 0, [](NPLThread*, std::uintptr_t) -> std::uint32_t { return 0; }, 0),
        0);
    std::uint32_t id = thread.GetThreadId();
    EXPECT_EQ(thread.Wait(0xFFFFFFFF), NPLSyncObject::WaitSignalled);
    // Its queue went with it. (Waiting for the end does not wait for the queue's removal on
    // every system, so allow a moment.)
    bool refused = false;
    // Tries up to 100 times, 10 ms apart, before treating the post as accepted.
    for (int attempt = 0; attempt < 100 && !refused; ++attempt) {
        refused = !PostThreadMessageTo(id, 0x8001, 0, 0);
        if (!refused)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(refused);
}

} // namespace
