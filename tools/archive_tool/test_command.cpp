// `test ARCHIVE`: reads every entry as extraction would and reports each one that is damaged,
// undecodable or unsafe to extract, without writing anything.
#include <cstdio>
#include <vector>

#include "tools/archive_tool/archive_checker.h"
#include "tools/archive_tool/commands.h"
#include "tools/archive_tool/path_text.h"

namespace archive_tool {

// Opens the archive and reads its whole tree, checks every entry through CheckArchive, and prints
// that report followed by one summary line on stdout. Any counted problem turns into a one-line
// error and a failure status.
int RunTest(const TestOptions& options, std::string& error)
{
    EntryNameCodec codec(options.namesCodePage);
    OpenedArchive opened;
    ArchiveTree tree;
    if (!opened.OpenAndRead(options.archive, codec, tree, error))
        return kExitFailure;

    std::unique_ptr<ProgressBar> progress = MakeProgressBar(options.noProgress, tree.totalBytes, tree.fileCount);
    ArchiveCheck check
        = CheckArchive(opened.Archive(), tree, options.namesCodePage, options.password, options.verbose, *progress);
    std::string out = check.report;
    std::uint64_t problems = check.problems;
    // The longest possible line fits in 128 bytes: 41 characters of fixed text plus at most 20
    // digits for each of the three numbers comes to 101.
    char summary[128];
    std::snprintf(summary, sizeof summary, "%llu files, %llu folders, %llu bytes: %s\n",
        static_cast<unsigned long long>(tree.fileCount), static_cast<unsigned long long>(tree.folderCount),
        static_cast<unsigned long long>(tree.totalBytes), problems == 0 ? "intact" : "PROBLEMS FOUND");
    out += summary;
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Flushed here so the report is out before the error line for any problems gets printed.
    std::fflush(stdout);
    if (problems != 0) {
        // One problem gives "ARCHIVE: 1 problem found"; three give "ARCHIVE: 3 problems found".
        error = DisplayArgument(options.archive) + ": " + std::to_string(problems)
            + (problems == 1 ? " problem" : " problems") + " found";
        return kExitFailure;
    }
    return kExitSuccess;
}

} // namespace archive_tool
