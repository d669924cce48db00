// The archive tool's reading commands for scripts and quick looks, run as a program: `list
// --json` says what the table says, with stored lengths, and `cat` finds a file by its path and
// refuses everything else with the usual one line and exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tests/support/temp_folder.h"
#include "tests/tools/tool_runner.h"

namespace archive_tool {
namespace {

namespace fs = std::filesystem;
using npl::test::TempFolder;
using npl::test::WriteWholeFile;
using test::RunTool;
using test::ToolRun;
using test::Utf8;

/// A coded archive of a file, an empty file, and a file in a folder whose name is Japanese.
std::string MakeArchive(const TempFolder& folder)
{
    const fs::path src = folder.Path() / "src";
    fs::create_directories(src / fs::path(u8"表示"));
    WriteWholeFile(src / "a.txt", std::string(3000, 'a'));
    WriteWholeFile(src / "empty.dat", "");
    WriteWholeFile(src / fs::path(u8"表示") / "settings.ini", "[display]\n");
    const std::string archive = folder.Narrow("a.ovra");
    const ToolRun create = RunTool(folder, { "create", "--no-progress", "--method", "code", archive, Utf8(src) });
    EXPECT_EQ(create.status, 0) << create.err;
    return archive;
}

TEST(ArchiveToolReadTest, JsonListSaysWhatTheTableSays)
{
    TempFolder folder;
    const std::string archive = MakeArchive(folder);
    const ToolRun table = RunTool(folder, { "list", archive });
    ASSERT_EQ(table.status, 0) << table.err;
    const ToolRun json = RunTool(folder, { "list", "--json", archive });
    ASSERT_EQ(json.status, 0) << json.err;

    const nlohmann::json document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document["files"], 3);
    EXPECT_EQ(document["folders"], 1);
    EXPECT_EQ(document["bytes"], 3010);
    ASSERT_EQ(document["entries"].size(), 4u);
    // Each entry is a line of the table: type, length and path in the same order.
    std::istringstream lines(table.out);
    std::string header;
    std::getline(lines, header);
    for (const nlohmann::json& entry : document["entries"]) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream fields(line);
        std::string type;
        std::string length;
        fields >> type >> length;
        const std::string path = entry["path"];
        // The table shows names in the system's code page; the document always in UTF-8.
        if (std::all_of(path.begin(), path.end(), [](char c) { return (c & 0x80) == 0; })) {
            EXPECT_NE(line.find(path), std::string::npos) << line;
        }
        EXPECT_FALSE(entry["damaged"].get<bool>()) << path;
        if (entry["folder"].get<bool>()) {
            EXPECT_EQ(type, "folder");
            EXPECT_TRUE(entry["stored"].is_null());
            continue;
        }
        EXPECT_EQ(entry["type"], type) << path;
        EXPECT_EQ(std::to_string(entry["length"].get<std::uint64_t>()), length) << path;
        // A coded entry stores its checksum after the coded bytes.
        EXPECT_GE(entry["stored"].get<std::uint64_t>(), 4u) << path;
        EXPECT_EQ(entry["time"].get<std::string>().size(), 20u) << path;
    }
    // Stored unchanged, an entry takes exactly its length.
    const std::string raw = folder.Narrow("raw.ovra");
    ASSERT_EQ(RunTool(folder, { "create", "--no-progress", raw, Utf8(folder.Path() / "src") }).status, 0);
    const ToolRun rawList = RunTool(folder, { "list", "--json", raw });
    ASSERT_EQ(rawList.status, 0) << rawList.err;
    const nlohmann::json rawDocument = nlohmann::json::parse(rawList.out);
    for (const nlohmann::json& entry : rawDocument["entries"]) {
        if (!entry["folder"].get<bool>()) {
            EXPECT_EQ(entry["stored"], entry["length"]) << entry["path"];
        }
    }
    EXPECT_EQ(document["entries"][2]["path"], "表示");
    EXPECT_EQ(document["entries"][3]["path"], "表示/settings.ini");
}

TEST(ArchiveToolReadTest, CatFindsAFileByItsPathAndRefusesTheRest)
{
    TempFolder folder;
    const std::string archive = MakeArchive(folder);
    const struct {
        const char* path;
        int status;
        const char* said; ///< in the error line, or the content on success
    } cases[] = {
        { "表示/settings.ini", 0, "[display]\n" },
        { "A.TXT", 0, nullptr }, // names are found as the archive orders them, letters folded
        { "empty.dat", 0, "" },
        { "表示", 1, "is a folder" },
        { "missing.txt", 1, "no such file" },
        { "表示/missing.ini", 1, "no such file" },
        { "a.txt/inner", 1, "no such file" },
        { "表示//settings.ini", 2, "not an entry path" },
        { "a.txt/", 2, "not an entry path" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ToolRun cat = RunTool(folder, { "cat", archive, c.path });
        EXPECT_EQ(cat.status, c.status) << cat.err;
        if (c.status == 0) {
            EXPECT_EQ(cat.out, c.said != nullptr ? std::string(c.said) : std::string(3000, 'a'));
            EXPECT_TRUE(cat.err.empty()) << cat.err;
        } else {
            EXPECT_TRUE(cat.out.empty());
            EXPECT_TRUE(cat.OneErrorLine()) << cat.err;
            EXPECT_NE(cat.err.find(c.said), std::string::npos) << cat.err;
        }
    }
}

} // namespace
} // namespace archive_tool
