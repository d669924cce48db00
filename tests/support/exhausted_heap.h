// Tests of what happens when the heap yields no block: the system refuses every new page and
// the heap fails at once instead of asking the user, so any request that needs a new region
// comes back null.
#pragma once

#include <gtest/gtest.h>

#include "npl/heap/heap.h"
#include "npl/platform/pages.h"

class ExhaustedHeapTest : public ::testing::Test {
protected:
    /// From here to the end of the test, no new region can be had. The global heap keeps the
    /// pages of its last large block for the next one: the smallest large block takes them.
    void Exhaust()
    {
        keptPages_ = nplHeapAllocate(nullptr, 32768, 0);
        nplHeapSetGlobalFlag(HeapNoPrompt);
        npl::platform::InjectPageFailures(-1);
    }
    void TearDown() override
    {
        npl::platform::InjectPageFailures(0);
        nplHeapSetGlobalFlag(0);
        nplHeapFree(nullptr, keptPages_, 0);
    }

private:
    void* keptPages_ = nullptr;
};
