// Archives written by the library's own writer from a tree described in the test, with whatever
// names and contents a hostile publisher might put in them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/tovra_archive.h"
#include "file/raw_file.h"

namespace npl::test {

struct CraftedEntry {
    std::string name; ///< as stored, in the archive's code page
    std::string content;
    bool folder = false;
    std::vector<CraftedEntry> children;
    /// Listed but never written: the entry keeps `listedOffset` as its data offset.
    bool unwritten = false;
    std::uint64_t listedOffset = 0;
};

/// A file entry that is listed with the data offset `offset` but never written.
inline CraftedEntry Unwritten(std::string name, std::uint64_t offset)
{
    CraftedEntry entry { std::move(name), "", false, {} };
    entry.unwritten = true;
    entry.listedOffset = offset;
    return entry;
}

inline CraftedEntry File(std::string name, std::string content)
{
    return { std::move(name), std::move(content), false, {} };
}

inline CraftedEntry Folder(std::string name, std::vector<CraftedEntry> children)
{
    return { std::move(name), "", true, std::move(children) };
}

inline void AddToList(const std::vector<CraftedEntry>& entries, TOVRAArchive::EDirectory& list)
{
    for (const CraftedEntry& entry : entries) {
        FileInfo info;
        ASSERT_EQ(info.SetName(entry.name.c_str()), 0);
        info.attribute = entry.folder ? FileInfo::AttributeDirectory : 0;
        info.dataOffset = entry.listedOffset;
        // 2012-03-04 05:06:07, a Sunday.
        info.time.year = 2012;
        info.time.month = 3;
        info.time.day = 4;
        info.time.hour = 5;
        info.time.minute = 6;
        info.time.second = 7;
        ASSERT_EQ(list.AddEntry(info), 0);
    }
}

inline void WriteLevel(TOVRAArchive& archive, const std::vector<CraftedEntry>& entries)
{
    for (const CraftedEntry& entry : entries) {
        if (entry.folder) {
            TOVRAArchive::EDirectory list;
            AddToList(entry.children, list);
            ASSERT_EQ(archive.DescendDirectory(entry.name.c_str(), &list), 0) << entry.name;
            WriteLevel(archive, entry.children);
            ASSERT_EQ(archive.AscendDirectory(), 0);
        } else if (!entry.unwritten) {
            ASSERT_EQ(archive.OpenEntry(entry.name.c_str(), nullptr, 0), 0) << entry.name;
            auto size = static_cast<std::uint32_t>(entry.content.size());
            ASSERT_EQ(archive.Write(entry.content.data(), size), size);
            archive.CloseEntry();
        }
    }
}

/// Writes an archive holding `root` to the file `path` (8-bit, as the library opens it).
inline void CraftArchive(const std::string& path, const std::vector<CraftedEntry>& root)
{
    ERawFile file;
    ASSERT_EQ(
        file.Open(path.c_str(), NPLFileObject::modeCreate | NPLFileObject::modeRead | NPLFileObject::modeWrite), 0);
    TOVRAArchive archive;
    TOVRAArchive::EDirectory list;
    AddToList(root, list);
    ASSERT_EQ(archive.Open(&file, &list), 0);
    WriteLevel(archive, root);
    archive.Close();
}

} // namespace npl::test
