// The lock file that keeps two runs from working on one folder at once: held against every
// other opener, whatever path spelling it uses, and gone once released.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "npl/platform/lock_file.h"
#include "tests/support/temp_folder.h"

using npl::platform::FileSystemResult;
using npl::platform::LockFile;

namespace {

// Acquire takes the path as a UTF-16 string, so each path below is converted here.
std::u16string Utf16(const std::filesystem::path& path) { return path.u16string(); }

TEST(LockFile, IsHeldAgainstEverySpellingUntilReleasedAndThenGone)
{
    npl::test::TempFolder folder;
    std::filesystem::create_directories(folder.Path() / "game");
    const std::filesystem::path path = folder.Path() / "game" / ".lock";
    LockFile first;
    ASSERT_EQ(first.Acquire(Utf16(path)), FileSystemResult::Ok);
    EXPECT_TRUE(first.IsHeld());
    EXPECT_TRUE(std::filesystem::exists(path));

    // The path as written, through "." and through ".." all name the same file, and each must be
    // refused with InUse while the first owner holds it.
    for (const std::filesystem::path& spelling :
        { path, folder.Path() / "game" / "." / ".lock", folder.Path() / "game" / ".." / "game" / ".lock" }) {
        LockFile second;
        EXPECT_EQ(second.Acquire(Utf16(spelling)), FileSystemResult::InUse) << spelling;
        EXPECT_FALSE(second.IsHeld());
    }

    // Release both ends the hold and removes the file, which is why a fresh LockFile can acquire
    // the same path again.
    first.Release();
    EXPECT_FALSE(first.IsHeld());
    EXPECT_FALSE(std::filesystem::exists(path));
    LockFile next;
    EXPECT_EQ(next.Acquire(Utf16(path)), FileSystemResult::Ok);
}

TEST(LockFile, EndsWithItsOwnerAndReportsAMissingFolder)
{
    npl::test::TempFolder folder;
    const std::filesystem::path path = folder.Path() / ".lock";
    {
        LockFile scoped;
        ASSERT_EQ(scoped.Acquire(Utf16(path)), FileSystemResult::Ok);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    LockFile missing;
    // Acquire does not create missing folders: a path whose parent is absent gives NotFound and
    // nothing is held.
    EXPECT_EQ(missing.Acquire(Utf16(folder.Path() / "no-such-folder" / ".lock")), FileSystemResult::NotFound);
    EXPECT_FALSE(missing.IsHeld());
}

} // namespace
