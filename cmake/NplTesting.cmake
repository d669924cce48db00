# GoogleTest: the installed package on the host; for the mingw targets and the 32-bit Linux
# build it is built from Debian's source tree, since only a 64-bit Linux build of it is packaged.
if(NOT NPL_BUILD_TESTS)
  return()
endif()

if(CMAKE_CROSSCOMPILING)
  set(NPL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree for cross builds")
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${NPL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest REQUIRED)
endif()

# The 32-bit Linux build runs every program under qemu-i386 (cmake/toolchain-linux-i686.cmake).
# The kernel cannot start a 32-bit program by itself, so a test that starts one of ours as a
# child process starts it through the emulator named in NPL_TEST_EMULATOR; the variable also
# tells the few tests that emulation cannot hold that they run under it. QEMU_CPU picks the
# processor model, for the test and for its children alike.
set(NPL_EMULATED_LINUX OFF)
if(CMAKE_CROSSCOMPILING AND NOT WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(NPL_EMULATED_LINUX ON)
endif()

# npl_emulated_test(TEST [CPU model]): the environment of an emulated test, on the build's
# processor model or on `model`. Nothing on the other targets.
function(npl_emulated_test test)
  if(NOT NPL_EMULATED_LINUX)
    return()
  endif()
  set(cpu ${NPL_EMULATED_CPU})
  if(ARGC GREATER 1)
    set(cpu ${ARGV1})
  endif()
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "NPL_TEST_EMULATOR=${emulator}" "QEMU_CPU=${cpu}")
endfunction()

# Every test program and what the tests run, so that a build can make the tests alone.
add_custom_target(npl_tests)

# npl_add_test(NAME source... LIBRARIES lib...): one GoogleTest program, run as one CTest test
# (natively, or under Wine or qemu-i386 through the cross-compiling emulator).
function(npl_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  npl_emulated_test(${name})
  add_dependencies(npl_tests ${name})
endfunction()

# npl_add_test_without_sse(NAME): runs test program NAME once more on an emulated processor
# without SSE, so that detection finds no SSE and the plain routines are chosen for real. Only
# the emulated build can choose its processor.
function(npl_add_test_without_sse name)
  if(NOT NPL_EMULATED_LINUX)
    return()
  endif()
  add_test(NAME ${name}_without_sse COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}> --gtest_brief=1)
  set_tests_properties(${name}_without_sse PROPERTIES TIMEOUT 600)
  npl_emulated_test(${name}_without_sse ${NPL_EMULATED_CPU_WITHOUT_SSE})
endfunction()

# npl_test_path(OUT path): `path` as a test program sees it. Windows programs run under Wine,
# which shows the Unix root as drive Z:.
function(npl_test_path out path)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(${out} "Z:${path}" PARENT_SCOPE)
  else()
    set(${out} "${path}" PARENT_SCOPE)
  endif()
endfunction()

# npl_add_fuzz_replay(FUZZER): runs a libFuzzer target's entry point over every file of its
# committed corpus (fuzz/corpus/FUZZER) as an ordinary test on every target, so that inputs
# once found stay covered without the fuzzing engine.
function(npl_add_fuzz_replay fuzzer)
  cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
  set(name ${fuzzer}_replay)
  # One replay driver for all the replay programs, compiled once.
  if(NOT TARGET npl_fuzz_replay_main)
    add_library(npl_fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/tests/support/fuzz_replay_main.cpp)
  endif()
  add_executable(${name} ${PROJECT_SOURCE_DIR}/fuzz/${fuzzer}.cpp)
  target_link_libraries(${name} PRIVATE npl_fuzz_replay_main ${ARG_LIBRARIES})
  npl_test_path(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${fuzzer})
  add_test(NAME ${name} COMMAND ${name} ${corpus})
  npl_emulated_test(${name})
  add_dependencies(npl_tests ${name})
endfunction()
