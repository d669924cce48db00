// A small patch and the older install it applies to, made on disk for the tests of the patch
// run: files that replace old ones (raw, coded and enciphered with the patcher's default pass
// phrase), a new file and an empty one, a folder named in code page 932 (データ) that the install
// already has, and files of the install that the patch does not hold.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "file/raw_file.h"
#include "tests/archive/coded_archive.h"
#include "tests/support/temp_folder.h"

namespace patcher::test {

/// データ in code page 932, as the archive names it, and in UTF-8, as the install's folder is
/// named on disk.
inline const char kDataFolder932[] = "\x83\x66\x81\x5b\x83\x5e";
inline const char8_t kDataFolderUtf8[] = u8"データ";

inline std::vector<npl::test::CodedNode> PatchTree()
{
    using npl::test::CodedFile;
    using npl::test::CodedFolder;
    using npl::test::SampleContent;
    return {
        CodedFile("readme.txt", FileInfo::EncodeRaw, "version 1.01\r\n"),
        CodedFile("empty.dat", FileInfo::EncodeRaw, ""),
        CodedFolder(kDataFolder932,
            {
                CodedFile("balance.ini", FileInfo::EncodeTovraCode, SampleContent(9000, 1)),
                CodedFile("added.bin", FileInfo::EncodeRaw, SampleContent(70000, 2)),
            }),
        CodedFolder("sub",
            {
                CodedFile("inner.dat", FileInfo::EncodeTovraCrypt, SampleContent(3000, 3)),
            }),
    };
}

/// Writes the patch's archive to `path`; false when the library's writer fails.
inline bool WritePatchArchive(const std::filesystem::path& path)
{
    ERawFile file;
    if (file.Open(path.string().c_str(), NPLFileObject::modeCreate | NPLFileObject::modeRead | NPLFileObject::modeWrite)
        != 0)
        return false;
    const bool written = npl::test::WriteCodedArchive(file, PatchTree());
    file.Close();
    return written;
}

/// The install before the patch: old versions of three of its files, and a file and a folder
/// of the player's that the patch does not touch.
inline void MakeOldInstall(const std::filesystem::path& root)
{
    using npl::test::SampleContent;
    using npl::test::WriteWholeFile;
    const std::filesystem::path data = root / kDataFolderUtf8;
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(root / "sub");
    std::filesystem::create_directories(root / "saves");
    WriteWholeFile(root / "readme.txt", "version 1.00\r\n");
    WriteWholeFile(data / "balance.ini", SampleContent(8000, 11));
    WriteWholeFile(root / "sub" / "inner.dat", SampleContent(2500, 13));
    WriteWholeFile(root / "game.exe", "the game itself");
    WriteWholeFile(root / "saves" / "slot1.sav", "player data");
}

} // namespace patcher::test
