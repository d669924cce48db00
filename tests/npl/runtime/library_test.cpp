#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "npl/base/processor.h"
#include "npl/platform/debug_output.h"
#include "npl/runtime/library.h"
#include "npl/runtime/processor_detection.h"
#include "npl/vector/cosine_tables.h"
#include "npl/vector/vector_routines.h"

namespace {

// Debug output sink: the context is the std::string that collects everything the library prints.
void CaptureText(const char* text, void* context) { *static_cast<std::string*>(context) += text; }

// Formats an address as at least eight zero-padded upper-case hex digits; the leak listing is
// searched for exactly this form.
std::string HexAddress(const void* address)
{
    // 32 characters hold the 16 digits of a 64-bit address and the terminating zero.
    char text[32];
    std::snprintf(text, sizeof text, "%08" PRIXPTR, reinterpret_cast<std::uintptr_t>(address));
    return text;
}

TEST(Library, VersionIsTheSameBeforeDuringAndAfter)
{
    EXPECT_EQ(vexGetLibraryVersion(), 0x310A0u);
    vexInitializeLibrary();
    EXPECT_EQ(vexGetLibraryVersion(), 0x310A0u);
    vexCloseLibrary();
    EXPECT_EQ(vexGetLibraryVersion(), 0x310A0u);
}

TEST(Library, NestedStartsKeepTheHeapsUntilTheOutermostClose)
{
    vexInitializeLibrary();
    NPLHeap image = vexGetImageGlobalHeap();
    ASSERT_NE(image, nullptr);
    NPLTask* task = GetCurrentTask();
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->count.Get(), 1);

    vexInitializeLibrary();
    EXPECT_EQ(vexGetImageGlobalHeap(), image);
    EXPECT_EQ(GetCurrentTask(), task);
    EXPECT_EQ(task->count.Get(), 1) << "only the outermost start begins the task";
    // A null heap argument is passed and the block is never freed, so the outermost close has a
    // block left over to list.
    void* leftOver = nplHeapAllocate(nullptr, 40, 0);
    ASSERT_NE(leftOver, nullptr);

    vexCloseLibrary();
    EXPECT_EQ(vexGetImageGlobalHeap(), image);
    EXPECT_EQ(GetCurrentTask(), task);
    EXPECT_EQ(nplHeapGetLength(nullptr, leftOver), 40u);

    std::string listed;
    npl::platform::SetDebugOutputSink(CaptureText, &listed);
    // Only this close is the outermost one, so only this one lists the leftover block and ends the
    // task.
    vexCloseLibrary();
    // The sink is cleared at once so that later output cannot reach the local string after it is
    // gone.
    npl::platform::SetDebugOutputSink(nullptr, nullptr);
    EXPECT_NE(listed.find(HexAddress(leftOver)), std::string::npos) << listed;
    EXPECT_EQ(GetCurrentTask(), nullptr);

    // Closed: the image heap is made afresh on request.
    NPLHeap fresh = vexGetImageGlobalHeap();
    EXPECT_NE(fresh, nullptr);
    // The library stays closed, so no close will destroy this heap.
    nplHeapDestroy(fresh);
    vexCloseLibrary(); // a close without a start: nothing to tear down
    EXPECT_EQ(GetCurrentTask(), nullptr);
}

TEST(Library, ImageHeapHandsOutZeroedBlocks)
{
    vexInitializeLibrary();
    NPLHeap image = vexGetImageGlobalHeap();
    auto* first = static_cast<unsigned char*>(nplHeapAllocate(image, 64, 0));
    ASSERT_NE(first, nullptr);
    // The block is dirtied before it is freed, so a second block that reuses its memory would show
    // 0xAB if the heap did not zero it.
    std::memset(first, 0xAB, 64);
    nplHeapFree(image, first, 0);
    auto* second = static_cast<unsigned char*>(nplHeapAllocate(image, 64, 0));
    ASSERT_NE(second, nullptr);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(second[i], 0) << "byte " << i;
    vexCloseLibrary();
}

TEST(Library, TasksNestPerThreadAndRunTheirCleanupOnce)
{
    vexInitializeLibrary();
    // The cleanup lambda captures nothing, so it can only reach statics; they are reset on every
    // run because statics keep their values when a test is repeated.
    static int cleanups = 0;
    static NPLTask* cleaned = nullptr;
    cleanups = 0;
    std::thread worker([] {
        vexCloseTask(); // never started here: nothing happens
        EXPECT_EQ(GetCurrentTask(), nullptr);
        vexInitializeTask();
        vexInitializeTask();
        NPLTask* task = GetCurrentTask();
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->count.Get(), 2);
        task->cleanup = [](NPLTask* ended) {
            ++cleanups;
            cleaned = ended;
        };
        vexCloseTask();
        EXPECT_EQ(cleanups, 0);
        EXPECT_EQ(GetCurrentTask(), task);
        vexCloseTask();
        EXPECT_EQ(cleanups, 1);
        EXPECT_EQ(cleaned, task);
        EXPECT_EQ(GetCurrentTask(), nullptr);
    });
    worker.join();
    // Closing the worker's task must not touch the main thread's task.
    EXPECT_NE(GetCurrentTask(), nullptr) << "the starting thread's task is its own";
    vexCloseLibrary();

    std::thread late([] {
        vexInitializeTask(); // the library is closed: no task
        EXPECT_EQ(GetCurrentTask(), nullptr);
    });
    late.join();
}

TEST(Library, EnableReplacesTheWordAndZeroDetectsAgain)
{
    vexInitializeLibrary();
    std::uint32_t detected = vexGetEnabledProcessorType();
    EXPECT_EQ(detected, DetectProcessorTypes());

    vexEnableProcessorType(ProcessorSSE);
    // The enabled word is set as given: SSE alone is accepted even though SSE needs MMX here.
    EXPECT_EQ(vexGetEnabledProcessorType(), ProcessorSSE) << "replaced, not checked against the processor";
    vexEnableProcessorType(ProcessorMMX | ProcessorSSE | ProcessorSSE2);
    vexDisableProcessorType(ProcessorSSE);
    EXPECT_EQ(vexGetEnabledProcessorType(), ProcessorMMX | ProcessorSSE2);
    // Zero is not stored as a word; it runs detection again and restores the first result.
    vexEnableProcessorType(0);
    EXPECT_EQ(vexGetEnabledProcessorType(), detected);
    vexCloseLibrary();
}

TEST(ProcessorDetection, FindsWhatThisProcessorReports)
{
    // Every x86-64 processor has MMX, SSE and SSE2; the 32-bit build also runs on emulated
    // processors without them. Each extension counts only after the one it builds on.
    std::uint32_t expected = 0;
    // The compiler's built-in CPU check gives a second opinion that does not depend on the
    // library's own probes.
    if (__builtin_cpu_supports("mmx"))
        expected |= ProcessorMMX;
    if (__builtin_cpu_supports("sse")) {
        expected |= ProcessorSSE;
        if (__builtin_cpu_supports("sse2")) {
            expected |= ProcessorSSE2;
            if (__builtin_cpu_supports("sse3"))
                expected |= ProcessorSSE3;
        }
    }
    EXPECT_EQ(DetectProcessorTypes(), expected);
}

// Probes that stand in for the processor: they report every extension, unless a case takes one
// away, and two of them really fault.
bool Yes() { return true; }
bool No() { return false; }
// Raises a trap, so detection must survive a fault raised inside a probe.
bool IllegalInstruction() { __builtin_trap(); }
// Low addresses are never mapped; read through a variable so the compiler cannot see it coming.
volatile std::uintptr_t unmappedAddress = 16;
bool AccessViolation() { return *reinterpret_cast<volatile int*>(unmappedAddress) == 0; }
// Leaf 0 reports 1, so leaf 1 exists. Leaf 1 sets the standard CPUID bits: bit 0 of ECX for SSE3,
// and bits 23, 25 and 26 of EDX for MMX, SSE and SSE2.
npl::platform::CpuidResult AllFeatures(std::uint32_t leaf)
{
    return leaf == 0 ? npl::platform::CpuidResult { 1, 0, 0, 0 }
                     : npl::platform::CpuidResult { 0, 0, 1, (1u << 23) | (1u << 25) | (1u << 26) };
}
npl::platform::CpuidResult OnlyLeafZero(std::uint32_t) { return { 0, 0, 0, 0 }; }
npl::platform::CpuidResult NoMmx(std::uint32_t leaf)
{
    auto result = AllFeatures(leaf);
    result.edx &= ~(1u << 23);
    return result;
}
npl::platform::CpuidResult NoSse2(std::uint32_t leaf)
{
    auto result = AllFeatures(leaf);
    result.edx &= ~(1u << 26);
    return result;
}

// The probes run in case order: the alignment-check flag test, the CPUID reader, the MMX probe and
// the SSE probe.
struct DetectionCase {
    const char* what;
    ProcessorProbes probes;
    std::uint32_t expected;
};

// A failing flag test, a missing leaf 1 or a faulting MMX probe yields 0. A failing SSE probe
// keeps MMX alone. A CPUID without the MMX bit still yields SSE, SSE2 and SSE3. Without SSE2, SSE3
// is dropped even though ECX still reports it.
TEST(ProcessorDetection, EndsAtTheFirstMissingOrFaultingStep)
{
    const DetectionCase cases[] = {
        { "everything", { Yes, AllFeatures, Yes, Yes }, 0x3A },
        { "fixed alignment-check flag", { No, AllFeatures, Yes, Yes }, 0 },
        { "no leaf 1", { Yes, OnlyLeafZero, Yes, Yes }, 0 },
        { "SSE faults (not enabled by the system)", { Yes, AllFeatures, Yes, IllegalInstruction }, ProcessorMMX },
        { "SSE probe reads a wrong value", { Yes, AllFeatures, Yes, No }, ProcessorMMX },
        { "MMX faults: nothing after it", { Yes, AllFeatures, AccessViolation, Yes }, 0 },
        { "no MMX reported", { Yes, NoMmx, Yes, Yes }, ProcessorSSE | ProcessorSSE2 | ProcessorSSE3 },
        { "SSE3 needs SSE2", { Yes, NoSse2, Yes, Yes }, ProcessorMMX | ProcessorSSE },
    };
    // Real detection before the cases gives the reference value for the final check.
    const std::uint32_t before = DetectProcessorTypes();
    ASSERT_NE(before & ProcessorMMX, 0u) << "every processor this runs on has MMX";
    for (const DetectionCase& c : cases)
        EXPECT_EQ(DetectProcessorTypes(c.probes), c.expected) << c.what;
    // The guard is gone again: a later detection runs normally.
    EXPECT_EQ(DetectProcessorTypes(), before);
}

std::uint16_t X87ControlWord()
{
    std::uint16_t word = 0;
    // fnstcw stores the x87 control word into memory; fldcw below loads it back.
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}
void SetX87ControlWord(std::uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }
std::uint32_t Mxcsr()
{
    std::uint32_t word = 0;
    // stmxcsr and ldmxcsr read and write the SSE control and status register.
    __asm__ volatile("stmxcsr %0" : "=m"(word));
    return word;
}
void SetMxcsr(std::uint32_t word) { __asm__ volatile("ldmxcsr %0" : : "m"(word)); }

TEST(Library, EachThreadsFirstTaskResetsTheFloatingPointUnits)
{
    // Rounding-control value for round up and the flush-to-zero bit of MXCSR.
    constexpr std::uint32_t kRoundUp = 0x4000;
    constexpr std::uint32_t kFlushToZero = 0x8000;
    struct Case {
        std::uint32_t enabled;
        std::uint32_t expectedMxcsr;
    };
    // With SSE enabled, 0xDF80 (0x1F80 plus both bits) must come back as 0x9F80: the rounding bits
    // are cleared and flush-to-zero is kept. With MMX alone, 0xDF80 must come back unchanged.
    const Case cases[] = {
        { ProcessorMMX | ProcessorSSE, 0x1F80 | kFlushToZero }, // rounding cleared, the rest kept
        { ProcessorMMX, 0x1F80 | kFlushToZero | kRoundUp }, // without SSE enabled MXCSR is left alone
    };
    // On a processor without SSE (the 32-bit build's second emulated processor) MXCSR does not
    // exist: only the x87 unit is set and read, and a task start that touched MXCSR would fault.
    const bool hasSse = __builtin_cpu_supports("sse");
    vexInitializeLibrary();
    for (const Case& c : cases) {
        // These cases are skipped where there is no SSE, because their task start would write
        // MXCSR.
        if (!hasSse && (c.enabled & ProcessorSSE) != 0)
            continue;
        vexEnableProcessorType(c.enabled);
        std::uint16_t x87 = 0;
        std::uint32_t sse = 0;
        // A new thread makes this task its thread's first one, and the control words are set just
        // before the start so that the reset is visible.
        std::thread worker([&] {
            SetX87ControlWord(0x0C7A); // round toward zero, 24-bit precision, two exceptions unmasked
            if (hasSse)
                SetMxcsr(0x1F80 | kFlushToZero | kRoundUp);
            vexInitializeTask();
            x87 = X87ControlWord();
            if (hasSse) {
                sse = Mxcsr();
                // MXCSR is restored before the task closes, so the flush-to-zero bit set here does
                // not stay on the thread.
                SetMxcsr(0x1F80);
            }
            vexCloseTask();
        });
        worker.join();
        // Every case expects the x87 word to be back at 0x037F, whatever types are enabled.
        EXPECT_EQ(x87, 0x037F);
        if (hasSse) {
            EXPECT_EQ(sse, c.expectedMxcsr) << std::hex << c.enabled;
        }
    }
    vexCloseLibrary();
}

TEST(CosineTables, HoldTheDefinedValues)
{
    vexInitializeLibrary();
    const CosineTables& tables = GetCosineTables();
    EXPECT_EQ(tables.quarterPi, 0.70710678118654757);
    EXPECT_EQ(tables.twiceQuarterPi, 1.4142135623730951);
    // Row k of halfAngle holds cos((2i+1)π/2^(k+2)) for i below 2^k: row 2, entry 3 is cos(7π/16).
    EXPECT_EQ(tables.halfAngle[1][0], 0.92387953f); // cos(pi/8)
    EXPECT_EQ(tables.halfAngle[1][1], 0.38268343f); // cos(3pi/8)
    EXPECT_EQ(tables.halfAngle[2][3], 0.19509032f); // cos(7pi/16)
    EXPECT_EQ(tables.halfAngle[11][0], 0.99999994f); // cos(pi/8192)
    EXPECT_EQ(tables.halfAngle[11][2047], 0.00038349518f); // cos(4095pi/8192)
    // Row 10 has 1024 entries, and row 11 starts right after it in memory.
    EXPECT_EQ(tables.halfAngle[10] + 1024, tables.halfAngle[11]) << "tables of 2^k values, back to back";
    // These comparisons are exact, so each table entry must match the nearest float to its
    // literal.
    EXPECT_EQ(tables.a[0][0], 0.5f);
    EXPECT_EQ(tables.a[3][0], 0.5f);
    EXPECT_EQ(tables.a[0][1], 0.92387953f);
    EXPECT_EQ(tables.a[1][2], -0.70710677f); // cos(3 * 2 pi / 8)
    EXPECT_EQ(tables.b[0][3], 1.0f);
    EXPECT_EQ(tables.b[1][0], 0.92387953f);
    EXPECT_EQ(tables.b[2][1], -0.70710677f); // cos(3 * 2 pi / 8)
    vexCloseLibrary();
}

} // namespace
