// `cat ARCHIVE PATH`: one file entry's content on standard output, decoded as it is read, its
// checksum verified at the end. A damaged entry has given its bytes by the time that is known;
// the failure then follows them, as with any decompressor writing to a pipe.
#include <cstdio>
#include <string>
#include <vector>

#include "npl/platform/terminal.h"
#include "npl/platform/text_encoding.h"
#include "tools/archive_tool/archive_tree.h"
#include "tools/archive_tool/commands.h"
#include "tools/archive_tool/path_text.h"

namespace archive_tool {

namespace {

constexpr std::uint32_t kBlockSize = 65536;

/// The entry names of a '/'-separated path given as UTF-8, in the archive's code page; false
/// for an empty component or one the code page cannot hold.
bool SplitEntryPath(const std::string& path, const EntryNameCodec& codec, std::vector<std::string>& names)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::u16string component;
        if (end == start || !npl::platform::DecodeCodePage(65001, path.data() + start, end - start, component))
            return false;
        std::optional<std::string> name = codec.ToEntryName(component);
        if (!name)
            return false;
        names.push_back(std::move(*name));
        start = end + 1;
    }
    return !names.empty();
}

} // namespace

int RunCat(const CatOptions& options, std::string& error)
{
    EntryNameCodec codec(options.namesCodePage);
    const std::string shown = DisplayArgument(options.path);
    std::vector<std::string> names;
    if (!SplitEntryPath(options.path, codec, names)) {
        error = shown + ": not an entry path (names separated by '/')";
        return kExitUsage;
    }
    OpenedArchive opened;
    if (!opened.Open(options.archive, error))
        return kExitFailure;
    TOVRAArchive& archive = opened.Archive();
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        if (archive.DescendDirectory(names[i].c_str(), nullptr) != 0) {
            error = shown + ": no such file in the archive";
            return kExitFailure;
        }
    }
    const FileInfo* info = nullptr;
    if (const TOVRAArchive::EDirectory* directory = archive.GetCurrentDirectory())
        info = directory->FindEntry(names.back().c_str());
    if (info == nullptr || info->IsDirectory()) {
        error = shown + (info == nullptr ? ": no such file in the archive" : ": is a folder");
        return kExitFailure;
    }
    const std::uint64_t length = info->length;
    if (archive.OpenEntry(names.back().c_str(), options.password.c_str(), 1) != 0) {
        error = shown + ": damaged or cannot be decoded (cannot be opened)";
        return kExitFailure;
    }
    if (!npl::platform::SetStandardOutputBinary()) {
        (void)archive.CloseEntry();
        error = "cannot write binary data to standard output";
        return kExitFailure;
    }
    std::vector<char> buffer(kBlockSize);
    std::uint64_t left = length;
    while (left > 0) {
        const std::uint32_t want = left < kBlockSize ? static_cast<std::uint32_t>(left) : kBlockSize;
        const std::uint32_t got = archive.Read(buffer.data(), want);
        if (got == 0)
            break;
        if (std::fwrite(buffer.data(), 1, got, stdout) != got) {
            (void)archive.CloseEntry();
            error = "cannot write to standard output";
            return kExitFailure;
        }
        left -= got;
    }
    const bool checksumOk = archive.CloseEntry() == 0;
    if (std::fflush(stdout) != 0) {
        error = "cannot write to standard output";
        return kExitFailure;
    }
    if (left > 0) {
        error = shown + ": damaged (ends after " + std::to_string(length - left) + " of " + std::to_string(length)
            + " bytes)";
        return kExitFailure;
    }
    if (!checksumOk) {
        error = shown + ": damaged or wrong pass phrase (checksum does not match)";
        return kExitFailure;
    }
    return kExitSuccess;
}

} // namespace archive_tool
