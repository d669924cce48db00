// The system's own loader on images the resource writer made: FindResourceEx, LoadResource and
// SizeofResource find the written leaf with exactly the written bytes, every resource the
// loader found before is still found with the same bytes, and the checksum is the one the
// system's image help library computes. Inputs: the windres fixtures and the system's DLLs of
// the prefix, which carry icons, dialogs, string tables and version resources.
#include <windows.h>

#include <gtest/gtest.h>
#include <imagehlp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file/pe_resource_writer.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace npl::pe;
using Bytes = std::vector<std::uint8_t>;

// Reads the whole file in binary mode. A missing or unreadable file gives an empty vector, and the
// test's ASSERT_FALSE(image.empty()) then reports it.
Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes)
{
    // The trunc flag drops any earlier file at this path, so a shorter image written over it
    // leaves no stale tail behind.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

/// A type or name as the enumeration gave it, copied out of the callback.
struct Key {
    // True when the enumeration passed a string. Then text holds the name and id stays 0;
    // otherwise id holds the identifier and text stays empty.
    bool isText = false;
    WORD id = 0;
    std::wstring text;

    static Key From(LPCWSTR value)
    {
        Key key;
        // Integer identifiers arrive as pointer values whose upper bits are zero, which
        // IS_INTRESOURCE tests; the low word is the identifier itself.
        if (IS_INTRESOURCE(value)) {
            key.id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(value));
        } else {
            key.isText = true;
            key.text = value;
        }
        return key;
    }
    // Rebuilds the argument the Find and Enum functions take: the copied string's pointer, valid
    // while this Key lives, or the identifier packed back into a pointer.
    LPCWSTR Argument() const { return isText ? text.c_str() : MAKEINTRESOURCEW(id); }
};

// One leaf as the loader enumerates it. The type, name and language identify it, and data is
// filled in later by LoaderResource.
struct Resource {
    Key type;
    Key name;
    WORD language = 0;
    Bytes data;
};

// Innermost of three nested enumerations (types, names, languages). The result vector travels
// through each level's LONG_PTR parameter, and data is left empty here. Returning TRUE continues
// the enumeration.
BOOL CALLBACK OnLanguage(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR found)
{
    reinterpret_cast<std::vector<Resource>*>(found)->push_back({ Key::From(type), Key::From(name), language, {} });
    return TRUE;
}

BOOL CALLBACK OnName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR found)
{
    // The failure of one name's language enumeration is ignored, and the names after it are still
    // visited.
    EnumResourceLanguagesW(module, type, name, OnLanguage, found);
    return TRUE;
}

BOOL CALLBACK OnType(HMODULE module, LPWSTR type, LONG_PTR found)
{
    EnumResourceNamesW(module, type, OnName, found);
    return TRUE;
}

/// The bytes of one resource as the loader gives them, or false when it finds none.
bool LoaderResource(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, Bytes* data)
{
    // Looks up the exact type, name and language triple that the enumeration reported.
    HRSRC found = FindResourceExW(module, type, name, language);
    if (found == nullptr)
        return false;
    const DWORD size = SizeofResource(module, found);
    // LockResource gives a pointer into the mapped module, so the bytes are copied below while the
    // module is still loaded.
    const auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(module, found)));
    // A zero-size resource may come back with no pointer. That still counts as found, with empty
    // data.
    if (bytes == nullptr && size != 0)
        return false;
    data->assign(bytes, bytes + size);
    return true;
}

/// Every resource of the image at `path`, with its bytes, as the loader sees them.
std::vector<Resource> LoaderResources(const std::filesystem::path& path)
{
    // Mapped as a data file and image resource, so the loader reads the resource tree without
    // running any of the image's code.
    HMODULE module
        = LoadLibraryExW(path.wstring().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
    // that returns a value. An empty result then fails the caller's own check.
    EXPECT_NE(module, nullptr) << path << ": error " << GetLastError();
    std::vector<Resource> resources;
    if (module == nullptr)
        return resources;
    // The first pass only collects keys; the bytes are read in a second pass while the module is
    // still mapped.
    EnumResourceTypesW(module, OnType, reinterpret_cast<LONG_PTR>(&resources));
    for (Resource& resource : resources) {
        EXPECT_TRUE(LoaderResource(
            module, resource.type.Argument(), resource.name.Argument(), resource.language, &resource.data));
    }
    // Freed only after every leaf's bytes have been copied into resources.
    FreeLibrary(module);
    return resources;
}

// Position-dependent filler. For example, i = 256 gives 256*37 + 1 = 9473, stored as 1. The i >> 8
// term keeps each 256-byte block from repeating the one before.
Bytes Pattern(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 37 + (i >> 8));
    return bytes;
}

std::string SystemDirectory()
{
    char directory[MAX_PATH] = {};
    GetSystemDirectoryA(directory, MAX_PATH);
    // The trailing backslash lets Images append a DLL's file name directly.
    return std::string(directory) + "\\";
}

class PeResourceWriterLoaderTest : public ::testing::TestWithParam<std::string> { };

TEST_P(PeResourceWriterLoaderTest, TheLoaderFindsTheWrittenArchiveAndEveryOtherResource)
{
    const std::filesystem::path source = GetParam();
    const Bytes image = ReadFile(source);
    ASSERT_FALSE(image.empty()) << source;
    // Baseline taken from the unmodified image, so every old leaf can be looked up again after the
    // write.
    const std::vector<Resource> before = LoaderResources(source);
    ASSERT_FALSE(before.empty()) << source;

    npl::test::TempFolder folder;
    // Small enough to fit in place in the fixtures, and large enough for a new section anywhere.
    for (const std::size_t size : { std::size_t { 24 }, std::size_t { 300000 } }) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const Bytes archive = Pattern(size);
        // Type and name are text keys, so the lookup after the write passes the same strings as
        // wide literals, with the language as the identifier 1041.
        ResourcePut put;
        put.type = ResourceKey::Ascii("RT_RCDATA");
        put.name = ResourceKey::Ascii("IDR_ARCHIVE");
        put.language = ResourceKey::Id(1041);
        put.data = archive.data();
        put.size = static_cast<std::uint32_t>(archive.size());
        Bytes written;
        // Whatever value is set here, the check below relies on the placement that WriteResources
        // reports through this pointer.
        ResourcePlacement placement = ResourcePlacement::InPlace;
        const ResourceWriteResult result = WriteResources(image.data(), image.size(), { put }, &written, &placement);
        ASSERT_EQ(result, ResourceWriteResult::Ok) << DescribeResourceWriteResult(result);
        // Placement is checked only for the large size. For the small size it depends on the room
        // each image's resource section has.
        if (size > 100000) {
            EXPECT_EQ(placement, ResourcePlacement::NewSection);
        }
        const std::filesystem::path path = folder.Path() / ("written_" + std::to_string(size) + ".dll");
        WriteFile(path, written);

        HMODULE module = LoadLibraryExW(
            path.wstring().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << "error " << GetLastError();
        Bytes found;
        EXPECT_TRUE(LoaderResource(module, L"RT_RCDATA", L"IDR_ARCHIVE", 1041, &found));
        EXPECT_EQ(found, archive);
        FreeLibrary(module);

        const std::vector<Resource> after = LoaderResources(path);
        std::size_t kept = 0;
        for (const Resource& old : before) {
            // An old leaf with the written triple is expected to be overwritten by the archive, so
            // it is not compared.
            const bool replaced = old.type.isText && old.type.text == L"RT_RCDATA" && old.name.isText
                && old.name.text == L"IDR_ARCHIVE" && old.language == 1041;
            if (replaced)
                continue;
            bool same = false;
            // Scans all of after. The last entry with the same triple decides same, and no match
            // leaves it false.
            for (const Resource& now : after) {
                if (now.type.isText == old.type.isText && now.type.id == old.type.id && now.type.text == old.type.text
                    && now.name.isText == old.name.isText && now.name.id == old.name.id
                    && now.name.text == old.name.text && now.language == old.language)
                    same = now.data == old.data;
            }
            EXPECT_TRUE(same) << "a resource of language " << old.language << " changed or went missing";
            kept += same ? 1 : 0;
        }
        // Guards against the loop passing without comparing anything, which would happen if every
        // old leaf were skipped.
        EXPECT_GT(kept, 0u);

        DWORD stored = 0;
        DWORD computed = 0;
        // Maps the file from disk and recomputes its checksum with the image help library,
        // independently of the writer's own computation.
        ASSERT_EQ(MapFileAndCheckSumW(path.wstring().c_str(), &stored, &computed), CHECKSUM_SUCCESS);
        EXPECT_EQ(stored, computed);
    }
}

std::vector<std::string> Images()
{
    const std::string system = SystemDirectory();
    // NPL_EXE_FIXTURE_DIR must end with a separator, since file names are appended to it directly.
    return {
        std::string(NPL_EXE_FIXTURE_DIR) + "resources_x86_64.exe",
        std::string(NPL_EXE_FIXTURE_DIR) + "resources_i686.exe",
        std::string(NPL_EXE_FIXTURE_DIR) + "resources_paged_x86_64.exe",
        std::string(NPL_EXE_FIXTURE_DIR) + "resources_paged_i686.exe",
        system + "user32.dll",
        system + "comdlg32.dll",
    };
}

// Creates one test instance per path in Images(), each running both archive sizes.
INSTANTIATE_TEST_SUITE_P(RealImages, PeResourceWriterLoaderTest, ::testing::ValuesIn(Images()));

} // namespace
