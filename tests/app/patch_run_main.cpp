// The patch run as a program of its own, for the tests that end it at every step:
//   patch_run ARCHIVE INSTALL-FOLDER VERSION-FILE
// applies the archive file to the folder and records the version in the file. The exit status
// tells the outcome: 0 applied, 1 failed, 2 no patch data, 3 another run holds the folder,
// 4 not installed (an empty folder argument), 64 wrong arguments.
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/patch_procedure.h"
#include "tests/app/file_installed_version.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: patch_run ARCHIVE INSTALL-FOLDER VERSION-FILE\n");
        return 64;
    }
    patcher::ArchiveFileSource source(argv[1]);
    patcher::test::FileInstalledVersion version { std::filesystem::path(argv[3]) };
    patcher::PatchRun run(source, version);
    const patcher::PatchOutcome outcome = run.Apply(std::filesystem::path(argv[2]).u16string());
    std::printf("%s\n", patcher::DescribePatchOutcome(outcome));
    switch (outcome) {
    case patcher::PatchOutcome::Applied:
        return 0;
    case patcher::PatchOutcome::Failed:
        return 1;
    case patcher::PatchOutcome::NoPatchData:
        return 2;
    case patcher::PatchOutcome::AnotherRunRunning:
        return 3;
    case patcher::PatchOutcome::NotInstalled:
        return 4;
    case patcher::PatchOutcome::Stopped:
        return 5;
    }
    return 1;
}
