// Builds for a processor these machines cannot run (the 32-bit Linux build) run every test
// program under a user-mode emulator, named in NPL_TEST_EMULATOR. The kernel cannot start such a
// program by itself, so a test that starts one of ours as a child starts it through the same
// emulator; and the few tests whose subject the emulator does not reproduce (see each) skip there.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace npl::test {

/// The emulator command this test runs under, its words separated by spaces; empty natively.
inline std::string TestEmulator()
{
    const char* emulator = std::getenv("NPL_TEST_EMULATOR");
    return emulator != nullptr ? emulator : "";
}

inline bool RunningUnderEmulation() { return !TestEmulator().empty(); }

/// The emulator command's words, to put before a child program's own arguments.
inline std::vector<std::string> EmulatorWords()
{
    std::vector<std::string> words;
    std::string emulator = TestEmulator();
    std::size_t start = 0;
    while (start < emulator.size()) {
        std::size_t end = emulator.find(' ', start);
        if (end == std::string::npos)
            end = emulator.size();
        if (end > start)
            words.push_back(emulator.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

} // namespace npl::test
