// patcher-inspect EXE: reads a built patcher with the library's own PE reader and archive
// reader, as the patcher itself reads its patch, and checks that it is the program a publisher
// ships: a Windows GUI program with the patcher's dialogs, string, icon, manifest and version
// in Japanese (language 1041), and a readable patch archive as resource "RT_RCDATA" /
// "IDR_ARCHIVE". Prints what it found; exit status 0 when all is there, 1 otherwise, 2 for a
// wrong command line.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "archive/tovra_archive.h"
#include "file/exe_image_file.h"
#include "file/raw_file.h"

namespace {

constexpr std::uint16_t kJapanese = 1041;
constexpr std::uint16_t kMachineI386 = 0x14C;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kSubsystemGui = 2;
// Offset of the subsystem field in the optional header (the same in PE32 and PE32+).
constexpr std::uint32_t kSubsystemOffset = 68;

struct RequiredResource {
    const char* what;
    std::uint16_t type;
    std::uint16_t id;
};

// Resource types by number: icon group 14, dialog 5, string table 6 (string 101 lives in block
// 101 / 16 + 1), version 16, manifest 24.
constexpr RequiredResource kResources[] = {
    { "dialog 102 (patch dialog)", 5, 102 },
    { "dialog 100 (about box)", 5, 100 },
    { "string 101 (system-menu entry)", 6, 101 / 16 + 1 },
    { "icon group 128", 14, 128 },
    { "application manifest", 24, 1 },
    { "version information", 16, 1 },
};

std::uint16_t Load16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }

struct TreeCounts {
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::uint64_t bytes = 0;
};

// Counts the current directory and everything below it; 0, or 1 when a folder cannot be
// entered.
int CountTree(TOVRAArchive& archive, TreeCounts& counts)
{
    TOVRAArchive::EDirectory entries;
    if (archive.GetFileEntries(&entries) != 0)
        return 1;
    for (std::uint32_t index = 0; index < entries.GetCount(); ++index) {
        const FileInfo* info = entries.GetInfo(index);
        if (info == nullptr)
            continue;
        if (!info->IsDirectory()) {
            ++counts.files;
            counts.bytes += info->length;
            continue;
        }
        ++counts.folders;
        if (archive.DescendDirectory(info->GetName(), nullptr) != 0)
            return 1;
        int result = CountTree(archive, counts);
        archive.AscendDirectory();
        if (result != 0)
            return result;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr, "usage: patcher-inspect EXE\n");
        return 2;
    }
    const char* path = argv[1];
    ERawFile file;
    if (file.Open(path, NPLFileObject::modeRead | NPLFileObject::modeShareRead) != 0) {
        std::fprintf(stderr, "patcher-inspect: cannot open %s\n", path);
        return 1;
    }
    EXEImageFileObject image;
    if (image.OpenPEImageFile(&file) != nullptr) {
        std::fprintf(stderr, "patcher-inspect: %s is not a PE image\n", path);
        return 1;
    }

    int problems = 0;
    const std::uint16_t machine = Load16(image.GetFileHeader());
    const bool pe32 = Load16(image.GetOptionalHeader()) == 0x10B;
    const std::uint16_t subsystem = Load16(image.GetOptionalHeader() + kSubsystemOffset);
    std::printf("%s: %s, machine 0x%X, subsystem %u\n", path, pe32 ? "PE32" : "PE32+", machine, subsystem);
    if (machine != kMachineI386 && machine != kMachineAmd64) {
        std::printf("  machine is neither i386 nor x86-64\n");
        ++problems;
    }
    if (subsystem != kSubsystemGui) {
        std::printf("  not a GUI program\n");
        ++problems;
    }

    for (const RequiredResource& resource : kResources) {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        const bool found = image.FindResourceData(EXEImageFileObject::ResourceId(resource.type),
                               EXEImageFileObject::ResourceId(resource.id), kJapanese, &offset, &size)
            == nullptr;
        std::printf("  %-32s %s\n", resource.what, found ? "language 1041" : "MISSING in language 1041");
        problems += found ? 0 : 1;
    }

    if (image.OpenResource("RT_RCDATA", "IDR_ARCHIVE", kJapanese) != nullptr) {
        std::printf("  %-32s MISSING in language 1041\n", "RT_RCDATA / IDR_ARCHIVE");
        return 1;
    }
    TOVRAArchive archive;
    TreeCounts counts;
    if (archive.Open(&image, nullptr) != 0 || CountTree(archive, counts) != 0) {
        std::printf("  %-32s %u bytes, not a readable archive\n", "RT_RCDATA / IDR_ARCHIVE", image.GetLength());
        return 1;
    }
    std::printf("  %-32s %u bytes: an archive of %llu files in %llu folders, %llu bytes of content\n",
        "RT_RCDATA / IDR_ARCHIVE", image.GetLength(), static_cast<unsigned long long>(counts.files),
        static_cast<unsigned long long>(counts.folders), static_cast<unsigned long long>(counts.bytes));
    if (counts.files == 0) {
        std::printf("  the patch archive holds no file\n");
        ++problems;
    }
    archive.Close();
    return problems == 0 ? 0 : 1;
}
