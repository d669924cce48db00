// What a folder holds, for tests that compare an install before and after a patch run: every
// file's bytes as a short digest, and the temporary files a run leaves behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace patcher::test {

/// The extraction's temporary files (written, kept old and deleted-marked names) and the run
/// lock: none may be left once a run is over.
inline bool IsRunLeftover(const std::filesystem::path& path)
{
    const std::string name = path.filename().string();
    return name.rfind(".extract-", 0) == 0 || name == ".velmora-patch.lock";
}

/// A file's bytes as a short text for failure reports: their length and a 64-bit FNV-1a hash.
inline std::string Digest(const std::string& bytes)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char byte : bytes)
        hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
    char text[40];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return std::to_string(bytes.size()) + " bytes " + text;
}

/// Every file and folder below `root`, leftovers of a run left out: relative path -> "<folder>"
/// or the digest of the file's bytes, with `exact` also its modification time and permissions,
/// so that a file replaced and put back is told from one never touched.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& root, bool exact)
{
    std::map<std::string, std::string> result;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (IsRunLeftover(entry.path()))
            continue;
        std::string state = entry.is_directory() ? "<folder>" : Digest(npl::test::ReadWholeFile(entry.path()));
        if (exact && !entry.is_directory())
            state += " @" + std::to_string(std::filesystem::last_write_time(entry.path()).time_since_epoch().count())
                + " mode " + std::to_string(static_cast<unsigned>(entry.status().permissions()));
        result[std::filesystem::relative(entry.path(), root).generic_string()] = state;
    }
    return result;
}

/// The leftovers of a run below `root`, as paths relative to it.
inline std::vector<std::string> Leftovers(const std::filesystem::path& root)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (IsRunLeftover(entry.path()))
            found.push_back(std::filesystem::relative(entry.path(), root).generic_string());
    return found;
}

} // namespace patcher::test
