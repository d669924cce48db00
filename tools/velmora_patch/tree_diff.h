// What changed between two folder trees, as a patch can carry it: the files of the new tree
// that are new or whose bytes differ, copied out with their folders; files of the old tree
// that the new one lacks are only named, since a patch cannot delete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora_patch {

struct TreeDiff {
    std::vector<std::filesystem::path> copied; ///< files and new folders, relative to the trees, in walk order
    std::vector<std::filesystem::path> removed; ///< files of the old tree the new one lacks
    std::vector<std::filesystem::path> skipped; ///< symbolic links of the new tree, left out as packing leaves them out
    std::uint64_t copiedBytes = 0;
};

/// Copies into `target` (which must not exist; its parent must) every file of `newTree` that
/// `oldTree` lacks or holds with other bytes, and every folder of `newTree` that `oldTree`
/// lacks, keeping the modification times of files and folders. The copy is made under a temporary name beside
/// `target` and renamed to it only when complete, so a failure leaves no `target`. False with
/// `error` set when a tree cannot be read or a copy fails.
[[nodiscard]] bool DiffTrees(const std::filesystem::path& oldTree, const std::filesystem::path& newTree,
    const std::filesystem::path& target, TreeDiff& diff, std::string& error);

} // namespace velmora_patch
