# A 32-bit x86 Linux build of the library and its tests, so that the code paths of the shipped
# 32-bit architecture (x87 arithmetic, 32-bit pointers and sizes, the layouts) run somewhere:
# these machines' kernels execute no 32-bit code, so every program runs under qemu-i386, the
# user-mode emulator, which needs nothing registered with the kernel.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
# The 32-bit libraries live beside the 64-bit ones; packages that ship only 64-bit binaries
# (Debian's GoogleTest) must not be found, so GoogleTest is built from source in the tree.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

find_program(NPL_QEMU_I386 qemu-i386 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${NPL_QEMU_I386})
# The emulated processor: a 32-bit one with MMX, SSE, SSE2 and SSE3 (and nothing later), so that
# processor detection finds what the shipped build's target machines have. The tests that
# depend on the processor run a second time on one without SSE (tests/CMakeLists.txt).
set(NPL_EMULATED_CPU coreduo CACHE STRING "qemu-i386 processor model for the tests")
set(NPL_EMULATED_CPU_WITHOUT_SSE pentium2 CACHE STRING "qemu-i386 processor model without SSE")
