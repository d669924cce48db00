// The patcher's output through the extraction's staging, the write-then-rename that `ovra
// create` uses too.
#include "tools/velmora_patch/output_file.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "archive/extraction/staging_area.h"
#include "archive/extraction/utf16_text.h"
#include "tools/archive_tool/path_text.h"

namespace velmora_patch {

namespace {

// A Windows program is at most 4 GiB minus one byte, and larger inputs are refused.
constexpr std::uint64_t kLargestImage = 0xFFFFFFFFu;
// 16 MiB pieces, each small enough for the 32-bit count that staging.Write takes.
constexpr std::size_t kWriteBlock = std::size_t { 1 } << 24;

} // namespace

// Requires a regular file of at most kLargestImage bytes and reads exactly file_size bytes. Any
// other outcome is false, with `error` naming `shown`.
bool ReadWholeFile(
    const std::filesystem::path& path, const std::string& shown, std::vector<std::uint8_t>& bytes, std::string& error)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = "cannot read " + shown + (std::filesystem::exists(path, ec) ? ": not a file" : ": no such file");
        return false;
    }
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kLargestImage) {
        error = ec ? "cannot read " + shown + ": " + ec.message() : shown + " is larger than a Windows program can be";
        return false;
    }
    std::ifstream input(path, std::ios::binary);
    bytes.resize(static_cast<std::size_t>(size));
    // The final peek must report end of file. A file that grew by 10 bytes after file_size was
    // taken fails here rather than being read short.
    if (!input || !input.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))
        || input.peek() != std::char_traits<char>::eof()) {
        error = "cannot read " + shown + " (it changed or cannot be read)";
        return false;
    }
    return true;
}

bool WriteReplacing(const std::filesystem::path& destination, const std::string& shown,
    const std::vector<std::uint8_t>& bytes, const FinishStep& finish, std::string& error)
{
    std::optional<std::u16string> name = archive_tool::NameFromPath(destination);
    std::optional<std::u16string> folder = archive_tool::NameFromPath(destination.parent_path());
    if (!name || !folder) {
        error = "the name " + shown + " cannot be used";
        return false;
    }
    npl::platform::PathStatus status;
    // Only an existing regular file counts as replaced; a missing destination is simply created.
    bool replacing = npl::platform::GetPathStatus(*name, &status) == npl::platform::FileSystemResult::Ok
        && status.kind == npl::platform::PathKind::File;
    // The staging removes its temporary file on every failure below, and on an interruption.
    extraction::StagingArea staging;
    npl::platform::FileSystemResult result = staging.Begin(extraction::WithSeparator(*folder), *name, replacing);
    if (result != npl::platform::FileSystemResult::Ok) {
        error = "cannot create " + shown + ": " + npl::platform::DescribeFileSystemResult(result);
        return false;
    }
    // Writes in pieces and stops at the first failure. A 40 MiB image, for example, goes out as
    // 16, 16 and 8 MiB.
    for (std::size_t done = 0; done < bytes.size() && result == npl::platform::FileSystemResult::Ok;) {
        std::size_t piece = std::min(kWriteBlock, bytes.size() - done);
        result = staging.Write(bytes.data() + done, static_cast<std::uint32_t>(piece));
        done += piece;
    }
    if (result != npl::platform::FileSystemResult::Ok) {
        error = "cannot write " + shown + ": " + npl::platform::DescribeFileSystemResult(result);
        return false;
    }
    // The finish step, such as signing, receives the temporary file's name once all bytes are
    // written. A non-empty result becomes the error, and nothing is committed.
    if (finish) {
        const std::u16string temporary = staging.HandOverBegunFile();
        std::string why = finish(std::filesystem::path(temporary));
        if (!why.empty()) {
            error = why;
            return false;
        }
    }
    // Finish comes before Commit; Commit runs only when Finish succeeded, so the destination is
    // replaced only after both steps.
    result = staging.Finish(false, 0);
    std::u16string failed;
    if (result == npl::platform::FileSystemResult::Ok)
        result = staging.Commit(failed);
    if (result != npl::platform::FileSystemResult::Ok) {
        error = "cannot replace " + shown + ": " + npl::platform::DescribeFileSystemResult(result);
        return false;
    }
    // Runs only once Commit has succeeded.
    staging.DropKeptFiles();
    return true;
}

} // namespace velmora_patch
