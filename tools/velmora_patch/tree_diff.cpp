// The tree comparison: NEW walked in name order, each regular file compared byte for byte with
// the file at the same place in OLD; then OLD walked for what NEW lacks.
#include "tools/velmora_patch/tree_diff.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>
#include <vector>

#include "npl/platform/file_system.h"
#include "tools/archive_tool/path_text.h"

namespace velmora_patch {

namespace fs = std::filesystem;

namespace {

// Both files are read in blocks of 64 KiB, so memory stays fixed whatever the file size.
constexpr std::size_t kBlockSize = 65536;

/// Whether the two regular files hold the same bytes; false with `failed` set when either
/// cannot be read.
bool SameBytes(const fs::path& a, const fs::path& b, bool& failed)
{
    std::error_code ec;
    std::uintmax_t size = fs::file_size(a, ec);
    // Sizes are compared first: files of different length differ without reading a byte.
    if (ec || size != fs::file_size(b, ec) || ec) {
        failed = static_cast<bool>(ec) && size == static_cast<std::uintmax_t>(-1);
        return false;
    }
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    if (!first || !second) {
        failed = true;
        return false;
    }
    std::vector<char> left(kBlockSize);
    std::vector<char> right(kBlockSize);
    // Exactly the remaining bytes are asked for: a 150000-byte file is read as 65536, 65536 and
    // 18928.
    for (std::uintmax_t done = 0; done < size;) {
        auto want = static_cast<std::streamsize>(std::min<std::uintmax_t>(kBlockSize, size - done));
        // A read that comes short, such as for a file that shrank after its size was taken, counts
        // as a failure rather than a difference.
        if (!first.read(left.data(), want) || !second.read(right.data(), want)) {
            failed = true;
            return false;
        }
        if (!std::equal(left.begin(), left.begin() + want, right.begin()))
            return false;
        done += static_cast<std::uintmax_t>(want);
    }
    return true;
}

/// The entries of one folder in name order, so that the copy and its report do not depend on
/// the order the file system lists them in.
bool SortedEntries(const fs::path& folder, std::vector<fs::directory_entry>& entries, std::string& error)
{
    std::error_code ec;
    entries.clear();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    if (ec) {
        error = "cannot read the folder " + archive_tool::DisplayPath(folder) + ": " + ec.message();
        return false;
    }
    // Entries of one folder share their parent, so ordering by full path orders them by file name.
    std::sort(entries.begin(), entries.end(),
        [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    return true;
}

// Walks the two trees and writes copies under target_ and lists into diff_; its members are
// references, so the caller's trees, diff and error must outlive it, and each failure leaves its
// message in the caller's error.
class Differ {
public:
    Differ(const fs::path& oldTree, const fs::path& newTree, const fs::path& target, TreeDiff& diff, std::string& error)
        : old_(oldTree)
        , new_(newTree)
        , target_(target)
        , diff_(diff)
        , error_(error)
    {
    }

    bool CopyChanges(const fs::path& relative)
    {
        std::vector<fs::directory_entry> entries;
        if (!SortedEntries(new_ / relative, entries, error_))
            return false;
        for (const fs::directory_entry& entry : entries) {
            const fs::path name = relative / entry.path().filename();
            std::error_code ec;
            // symlink_status does not follow links, so a link to a folder is never walked into.
            fs::file_status status = entry.symlink_status(ec);
            if (ec)
                return Fail("cannot read " + archive_tool::DisplayPath(entry.path()) + ": " + ec.message());
            if (fs::is_symlink(status)) {
                diff_.skipped.push_back(name);
            } else if (fs::is_directory(status)) {
                // A folder counts as copied only when the old tree has no real folder there
                // (absent, a file or a link); a folder both trees hold is still walked, since
                // files inside it may have changed.
                if (!fs::is_directory(fs::symlink_status(old_ / name, ec))) {
                    // create_directories returns false without an error when the folder already
                    // exists, which is not a failure.
                    if (!fs::create_directories(target_ / name, ec) && ec)
                        return Fail("cannot create " + archive_tool::DisplayPath(target_ / name) + ": " + ec.message());
                    diff_.copied.push_back(name);
                }
                if (!CopyChanges(name))
                    return false;
            } else if (fs::is_regular_file(status)) {
                if (!CopyIfChanged(entry.path(), name))
                    return false;
            } else {
                return Fail(archive_tool::DisplayPath(entry.path()) + " is neither a file nor a folder");
            }
        }
        // The archive stores folders' times too: a copied folder takes its time from the new
        // tree (to the second), once everything inside it is written (each write changes it).
        // The platform's call sets it on Windows too, where a folder opens only by request.
        std::error_code ec;
        // The root (empty relative) is skipped, and so is any folder the target lacks because
        // nothing inside it changed.
        if (!relative.empty() && fs::is_directory(target_ / relative, ec)) {
            fs::file_time_type time = fs::last_write_time(new_ / relative, ec);
            std::optional<std::u16string> name = archive_tool::NameFromPath(target_ / relative);
            // The new folder's time is cut to whole seconds, e.g. 12:00:05.7 becomes 12:00:05.
            std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(time))
                                       .time_since_epoch()
                                       .count();
            // ec here holds the result of reading the new folder's time; a path with no UTF-16
            // name also fails.
            if (ec || !name
                || npl::platform::SetModificationTime(*name, seconds) != npl::platform::FileSystemResult::Ok)
                return Fail("cannot keep the time of " + archive_tool::DisplayPath(new_ / relative));
        }
        return true;
    }

    bool FindRemoved(const fs::path& relative)
    {
        std::vector<fs::directory_entry> entries;
        if (!SortedEntries(old_ / relative, entries, error_))
            return false;
        for (const fs::directory_entry& entry : entries) {
            const fs::path name = relative / entry.path().filename();
            std::error_code ec;
            fs::file_status status = entry.symlink_status(ec);
            fs::file_status now = fs::symlink_status(new_ / name, ec);
            // An old folder whose place in the new tree is not a folder loses every file below it.
            if (fs::is_directory(status)) {
                if (fs::is_directory(now)) {
                    if (!FindRemoved(name))
                        return false;
                } else {
                    ListRemovedBelow(entry.path(), name);
                }
            } else if (fs::is_regular_file(status) && !fs::is_regular_file(now)) {
                diff_.removed.push_back(name);
            }
        }
        return true;
    }

private:
    // Copies `source` to the same relative place in the target unless the old tree holds a regular
    // file with the same bytes there.
    bool CopyIfChanged(const fs::path& source, const fs::path& name)
    {
        std::error_code ec;
        const fs::path before = old_ / name;
        // A link or folder at the old place is not compared: the new file is copied as if it were
        // new.
        if (fs::is_regular_file(fs::symlink_status(before, ec))) {
            bool failed = false;
            if (SameBytes(before, source, failed))
                return true;
            if (failed)
                return Fail("cannot compare " + archive_tool::DisplayPath(source) + " with "
                    + archive_tool::DisplayPath(before));
        }
        const fs::path copy = target_ / name;
        // The parent is made on demand: for a changed a/b/c.txt whose folders both trees hold,
        // CopyChanges made no a/b in the target, so it is made here.
        if (!fs::is_directory(copy.parent_path(), ec) && !fs::create_directories(copy.parent_path(), ec) && ec)
            return Fail("cannot create " + archive_tool::DisplayPath(copy.parent_path()) + ": " + ec.message());
        if (!fs::copy_file(source, copy, ec))
            return Fail("cannot copy " + archive_tool::DisplayPath(source) + ": " + ec.message());
        // The archive stores each file's time and the patcher gives it to the installed file.
        fs::last_write_time(copy, fs::last_write_time(source, ec), ec);
        if (ec)
            return Fail("cannot keep the time of " + archive_tool::DisplayPath(source) + ": " + ec.message());
        diff_.copied.push_back(name);
        diff_.copiedBytes += fs::file_size(copy, ec);
        return true;
    }

    /// Every file below the old folder `folder`, which the new tree lacks as a folder.
    void ListRemovedBelow(const fs::path& folder, const fs::path& name)
    {
        std::error_code ec;
        std::vector<fs::path> files;
        // Errors end the listing silently; the recursive iterator does not descend through links
        // to folders.
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_regular_file(ec) && !it->is_symlink(ec))
                files.push_back(name / fs::relative(it->path(), folder, ec));
        }
        std::sort(files.begin(), files.end());
        diff_.removed.insert(diff_.removed.end(), files.begin(), files.end());
    }

    bool Fail(std::string message)
    {
        error_ = std::move(message);
        return false;
    }

    const fs::path& old_;
    const fs::path& new_;
    const fs::path& target_;
    TreeDiff& diff_;
    std::string& error_;
};

} // namespace

bool DiffTrees(
    const fs::path& oldTree, const fs::path& newTree, const fs::path& target, TreeDiff& diff, std::string& error)
{
    std::error_code ec;
    for (const fs::path* tree : { &oldTree, &newTree }) {
        if (!fs::is_directory(*tree, ec)) {
            error = archive_tool::DisplayPath(*tree) + " is not a folder";
            return false;
        }
    }
    if (fs::exists(fs::symlink_status(target, ec))) {
        error = archive_tool::DisplayPath(target) + " already exists";
        return false;
    }
    // The copy grows under a name of its own beside the target; only a complete one is renamed.
    fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    fs::path staging;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Target patch gives patch.partial0, then patch.partial1, and so on up to patch.partial99.
        staging
            = parent / fs::path(target.filename().native() + fs::path(".partial" + std::to_string(attempt)).native());
        // create_directory returns false with no error when the name is already taken, so the next
        // number is tried; any other error fails.
        if (fs::create_directory(staging, ec))
            break;
        if (ec) {
            error = "cannot create " + archive_tool::DisplayPath(target) + ": " + ec.message();
            return false;
        }
        // Cleared so that an empty staging after the loop means all 100 names were taken.
        staging.clear();
    }
    if (staging.empty()) {
        error = "cannot create " + archive_tool::DisplayPath(target) + ": too many unfinished copies beside it";
        return false;
    }
    Differ differ(oldTree, newTree, staging, diff, error);
    // Removed files are listed only after the copy succeeded; both walks start at the root as an
    // empty relative path.
    bool ok = differ.CopyChanges({}) && differ.FindRemoved({});
    if (ok) {
        fs::rename(staging, target, ec);
        if (ec) {
            error = "cannot create " + archive_tool::DisplayPath(target) + ": " + ec.message();
            ok = false;
        }
    }
    if (!ok)
        fs::remove_all(staging, ec);
    return ok;
}

} // namespace velmora_patch
