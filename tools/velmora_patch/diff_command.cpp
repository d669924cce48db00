// `diff --old OLD --new NEW -o DIR`: the files a patch from OLD to NEW must carry, copied out.
#include <cstdio>
#include <system_error>

#include "tools/archive_tool/folder_packer.h"
#include "tools/archive_tool/path_text.h"
#include "tools/velmora_patch/commands.h"
#include "tools/velmora_patch/tree_diff.h"

namespace velmora_patch {

using archive_tool::DisplayArgument;
using archive_tool::DisplayPath;

// Turns the three arguments into paths and refuses a DIR that lies inside OLD or NEW. DiffTrees
// then fills DIR and TreeDiff. Warnings about removed files and skipped links go to stderr, and
// each copied file plus a summary goes to stdout.
int RunDiff(const DiffOptions& options, std::string& error)
{
    std::optional<std::filesystem::path> oldTree = archive_tool::PathFromArgument(options.oldTree);
    std::optional<std::filesystem::path> newTree = archive_tool::PathFromArgument(options.newTree);
    std::optional<std::filesystem::path> target = archive_tool::PathFromArgument(options.output);
    // An empty argument yields no path, which is a command-line error (exit 2), not a failure.
    if (!oldTree || !newTree || !target) {
        error = "OLD, NEW and DIR must not be empty";
        return kExitUsage;
    }
    // The copy must not land in a tree being walked, where the walk would meet it.
    for (const std::filesystem::path* tree : { &*oldTree, &*newTree }) {
        std::error_code ec;
        // The test is made on a name one level below DIR, where the copies land. A tree that is
        // not a folder is not tested here.
        if (std::filesystem::is_directory(*tree, ec) && archive_tool::LiesInside(*target / "x", *tree)) {
            error = "the folder " + DisplayArgument(options.output) + " would lie inside " + DisplayPath(*tree);
            return kExitFailure;
        }
    }
    TreeDiff diff;
    if (!DiffTrees(*oldTree, *newTree, *target, diff, error))
        return kExitFailure;
    // Removed files only draw a warning. The command still succeeds, since a patch can only add or
    // overwrite.
    for (const std::filesystem::path& removed : diff.removed)
        std::fprintf(stderr, "velmora-patch: warning: %s is in %s but not in %s; a patch cannot delete it\n",
            DisplayPath(removed).c_str(), DisplayArgument(options.oldTree).c_str(),
            DisplayArgument(options.newTree).c_str());
    for (const std::filesystem::path& skipped : diff.skipped)
        std::fprintf(stderr, "velmora-patch: warning: %s is a symbolic link; left out\n", DisplayPath(skipped).c_str());
    for (const std::filesystem::path& copied : diff.copied)
        std::printf("%s\n", DisplayPath(copied).c_str());
    // For example: "2 new or changed, 4096 bytes; 1 removed (not deleted by a patch)".
    std::printf("%zu new or changed, %llu bytes; %zu removed (not deleted by a patch)\n", diff.copied.size(),
        static_cast<unsigned long long>(diff.copiedBytes), diff.removed.size());
    return kExitSuccess;
}

} // namespace velmora_patch
