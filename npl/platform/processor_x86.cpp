// GNU inline assembly: the same text builds with g++, clang++ and mingw's g++ for both
// 32-bit and 64-bit x86. Written as assembly, not intrinsics, because compilers may carry
// MMX intrinsics out with SSE2 instructions, which would probe the wrong extension.
#include "npl/platform/processor_x86.h"

// Registers can only be named as clobbered where the compiler itself may use them; a 32-bit
// build without MMX and SSE enabled keeps nothing in them.
#if defined(__MMX__)
#define NPL_CLOBBERS_MM0 , "mm0"
#else
#define NPL_CLOBBERS_MM0
#endif
#if defined(__SSE__)
#define NPL_CLOBBERS_XMM0 , "xmm0"
#else
#define NPL_CLOBBERS_XMM0
#endif

namespace npl::platform {

bool CanToggleAlignmentCheck()
{
#if defined(__i386__)
    constexpr std::uint32_t kAlignmentCheck = 0x40000;
    std::uint32_t original = 0;
    std::uint32_t toggled = 0;
    __asm__ volatile("pushfl\n\t"
                     "popl %0\n\t"
                     "movl %0, %1\n\t"
                     "xorl %2, %1\n\t"
                     "pushl %1\n\t"
                     "popfl\n\t"
                     "pushfl\n\t"
                     "popl %1\n\t"
                     "pushl %0\n\t"
                     "popfl"
                     : "=&r"(original), "=&r"(toggled)
                     : "i"(kAlignmentCheck)
                     : "cc");
    return ((original ^ toggled) & kAlignmentCheck) != 0;
#else
    return true;
#endif
}

CpuidResult ReadCpuid(std::uint32_t leaf)
{
    CpuidResult result {};
    __asm__ volatile("cpuid"
                     : "=a"(result.eax), "=b"(result.ebx), "=c"(result.ecx), "=d"(result.edx)
                     : "a"(leaf), "c"(0));
    return result;
}

bool MmxCompareGivesAllOnes()
{
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    __asm__ volatile("pxor %%mm0, %%mm0\n\t"
                     "pcmpeqb %%mm0, %%mm0\n\t"
                     "movd %%mm0, %0\n\t"
                     "psrlq $32, %%mm0\n\t"
                     "movd %%mm0, %1\n\t"
                     "emms"
                     : "=r"(low), "=r"(high)
                     :
                     : "cc" NPL_CLOBBERS_MM0);
    return low == 0xFFFFFFFF && high == 0xFFFFFFFF;
}

bool SseWordInsertGivesHighWord()
{
    std::uint32_t low = 0;
    __asm__ volatile("xorps %%xmm0, %%xmm0\n\t"
                     "pxor %%mm0, %%mm0\n\t"
                     "pinsrw $1, %1, %%mm0\n\t"
                     "movd %%mm0, %0\n\t"
                     "emms"
                     : "=r"(low)
                     : "r"(0xFFFFu)
                     : "cc" NPL_CLOBBERS_MM0 NPL_CLOBBERS_XMM0);
    return low == 0xFFFF0000;
}

void ResetX87() { __asm__ volatile("fninit"); }

void ClearSseRoundingControl()
{
    constexpr std::uint32_t kRoundingControl = 0x6000;
    std::uint32_t control = 0;
    __asm__ volatile("stmxcsr %0" : "=m"(control));
    control &= ~kRoundingControl;
    __asm__ volatile("ldmxcsr %0" : : "m"(control));
}

} // namespace npl::platform
