// Registered temporary files go when the process is interrupted, and the process still ends by
// the signal, as it would have without the clean-up. POSIX only: a console control event on
// Windows needs a real console, which tests under Wine do not have.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "npl/platform/interrupt_cleanup.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(InterruptCleanupTest, SignalRemovesRegisteredFilesAndEndsTheProcess)
{
    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP }) {
        SCOPED_TRACE(signalNumber);
        npl::test::TempFolder folder;
        fs::path registered = folder.Path() / "registered.part";
        fs::path forgotten = folder.Path() / "forgotten.part";
        fs::path other = folder.Path() / "other.part";
        for (const fs::path& path : { registered, forgotten, other })
            npl::test::WriteWholeFile(path, "x");
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::uint64_t kept = npl::platform::AddInterruptCleanup(registered.u16string());
            std::uint64_t dropped = npl::platform::AddInterruptCleanup(forgotten.u16string());
            npl::platform::RemoveInterruptCleanup(dropped);
            raise(signalNumber);
            _exit(kept != 0 && dropped != 0 ? 0 : 1); // not reached when the signal ends the process
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << "status " << status;
        EXPECT_FALSE(fs::exists(registered));
        EXPECT_TRUE(fs::exists(forgotten));
        EXPECT_TRUE(fs::exists(other));
    }
}

} // namespace
