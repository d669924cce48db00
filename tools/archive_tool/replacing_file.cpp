/*
 * Writes new content to a temporary file beside the destination and renames it over the
 * destination in Commit. Until Commit succeeds, the destructor deletes the temporary, so the
 * destination keeps either its old content or receives the complete new content. The calls go
 * Open, Write as often as needed, then Commit. Using the same folder keeps the rename within one
 * file system.
 */
#include "tools/archive_tool/replacing_file.h"

#include <atomic>
#include <chrono>
#include <system_error>

#include "npl/platform/disk_file.h"
#include "npl/platform/file_system.h"
#include "tools/archive_tool/path_text.h"

namespace archive_tool {

namespace {

// Unique within the process by the counter and, in practice, between processes by the clock;
// a name that exists anyway is passed over.
std::filesystem::path PickTemporaryName(const std::filesystem::path& destination)
{
    // This counter is shared by every ReplacingFile in the process.
    static std::atomic<unsigned> counter { 0 };
    auto stamp = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::filesystem::path folder = destination.parent_path();
    for (;;) {
        // The clock count is reduced modulo 1000000007 to keep the name short. The counter
        // advances on every try, so a name that is taken is followed by a new one.
        std::string name = ".ovra-" + std::to_string(stamp % 1000000007ULL) + "-" + std::to_string(counter++) + ".tmp";
        std::filesystem::path candidate = folder / name;
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)))
            return candidate;
    }
}

} // namespace

// PickTemporaryName reads the member destination_, not the moved-from parameter, so destination_
// must be declared before temporary_.
ReplacingFile::ReplacingFile(std::filesystem::path destination)
    : destination_(std::move(destination))
    , temporary_(PickTemporaryName(destination_))
{
}

ReplacingFile::~ReplacingFile()
{
    if (!committed_)
        Discard();
}

bool ReplacingFile::Open(std::string& error)
{
    // trunc empties any file already at the temporary name.
    stream_.open(temporary_, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!stream_.is_open()) {
        error = "cannot create " + DisplayPath(temporary_);
        return false;
    }
    return true;
}

bool ReplacingFile::Write(const void* bytes, std::size_t count)
{
    stream_.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    // Once a write fails, good() stays false, so checking after the last write also catches
    // earlier failures.
    return stream_.good();
}

bool ReplacingFile::Commit(std::optional<std::filesystem::file_time_type> time, std::string& error)
{
    if (stream_.is_open()) {
        // Closing flushes buffered data, and a failure there is a write failure that Write could
        // not report.
        stream_.close();
        if (stream_.fail()) {
            error = "cannot write " + DisplayPath(temporary_);
            Discard();
            return false;
        }
    }
    std::error_code ec;
    // The time is set before the rename, so the file already carries it when it appears under the
    // destination name.
    if (time)
        std::filesystem::last_write_time(temporary_, *time, ec); // a time that cannot be set is no failure
    // The owner and mode are copied from the existing destination before the rename, so the
    // replacement keeps them. This is skipped when there is no regular file at the destination.
    KeepOwnerAndMode();
    std::filesystem::rename(temporary_, destination_, ec);
    if (ec) {
        error = "cannot replace " + DisplayPath(destination_) + ": " + ec.message();
        Discard();
        return false;
    }
    // This stops the destructor from calling Discard; after the rename nothing remains at the
    // temporary name.
    committed_ = true;
    return true;
}

void ReplacingFile::KeepOwnerAndMode()
{
    std::optional<std::u16string> destination = NameFromPath(destination_);
    std::optional<std::u16string> temporary = NameFromPath(temporary_);
    npl::platform::PathStatus status;
    if (!destination || !temporary
        || npl::platform::GetPathStatus(*destination, &status) != npl::platform::FileSystemResult::Ok
        || status.kind != npl::platform::PathKind::File)
        return;
    npl::platform::DiskFileHandle file = npl::platform::OpenDiskFileWide(
        temporary->c_str(), npl::platform::DiskAccessWrite, 0, npl::platform::DiskCreation::OpenExisting);
    if (file == npl::platform::kInvalidDiskFile)
        return;
    (void)npl::platform::CopyOwnerAndMode(*destination, file); // what cannot be kept is no failure
    npl::platform::CloseDiskFile(file);
}

void ReplacingFile::Discard()
{
    if (stream_.is_open())
        stream_.close();
    std::error_code ec;
    // The error is ignored, as when the temporary was never created.
    std::filesystem::remove(temporary_, ec);
}

} // namespace archive_tool
