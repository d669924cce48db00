// The test program exports the library functions the way the product does, and finds each of
// them in its own export table by name.
#include <windows.h>

#include <gtest/gtest.h>

#include "npl/runtime/library.h"

namespace {

constexpr const char* kExportedNames[]
    = { "nplHeapCreate", "nplHeapDestroy", "nplHeapAllocate", "nplHeapFree", "nplHeapReallocate", "nplHeapGetLength",
          "nplHeapLock", "nplHeapUnlock", "nplHeapGetGlobalFlag", "nplHeapSetGlobalFlag", "nplHeapHookNoMemory",
          "nplHeapDump", "nplVerifyHeapChain", "nplGetGlobalHeap", "nplFreeGlobalHeap", "nplStackHeapCreate",
          "nplStackHeapAllocate", "nplStackHeapLeave", "nplStackHeapFree", "nplStackHeapDestroy",
          "vexGetLibraryVersion", "vexInitializeLibrary", "vexCloseLibrary", "vexInitializeTask", "vexCloseTask",
          "vexGetImageGlobalHeap", "vexEnableProcessorType", "vexDisableProcessorType", "vexGetEnabledProcessorType" };

TEST(LibraryExports, EveryFunctionIsFoundByItsPlainName)
{
    HMODULE self = GetModuleHandleA(nullptr);
    for (const char* name : kExportedNames)
        EXPECT_NE(GetProcAddress(self, name), nullptr) << name;
    // The export is the function itself, not a copy.
    void* exported = reinterpret_cast<void*>(GetProcAddress(self, "vexGetLibraryVersion"));
    EXPECT_EQ(exported, reinterpret_cast<void*>(&vexGetLibraryVersion));
    auto version = reinterpret_cast<std::uint32_t (*)()>(exported);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), 0x310A0u);
}

} // namespace
