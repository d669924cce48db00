/*
 * Implements ERawFile over a platform disk file. Both open paths turn the mode bits into access,
 * share and creation values, pass the handle to TakeFile and record an absolute path, which
 * Duplicate and OpenRelative later reuse. Every handle operation runs under lock_. Reads, writes
 * and seeks keep position_ up to date, so GetLargePosition can answer without a system call until
 * Duplicate has had to duplicate the handle; from then on both objects set positionShared_ and ask
 * the system.
 */
#include "file/raw_file.h"

#include <memory>
#include <utility>

#include "file/combine_path.h"
#include "npl/text/wide_string.h"

using npl::platform::DiskCreation;
using npl::platform::DiskFile;
using npl::platform::LockGuard;

NPL_DEFINE_CLASS(ERawFile, NPLFileObject, "ERawFile")

namespace {

// Only the read and write bits count here; modeCreate and the share bits are dropped. For example,
// modeRead | modeWrite gives DiskAccessRead | DiskAccessWrite.
std::uint32_t AccessOf(std::uint32_t mode)
{
    std::uint32_t access = 0;
    if (mode & NPLFileObject::modeRead)
        access |= npl::platform::DiskAccessRead;
    if (mode & NPLFileObject::modeWrite)
        access |= npl::platform::DiskAccessWrite;
    return access;
}

// A mode with neither share bit gives 0, so nobody else may open the file meanwhile.
std::uint32_t ShareOf(std::uint32_t mode)
{
    std::uint32_t share = 0;
    if (mode & NPLFileObject::modeShareRead)
        share |= npl::platform::DiskShareRead;
    if (mode & NPLFileObject::modeShareWrite)
        share |= npl::platform::DiskShareWrite;
    return share;
}

// The room first offered for the absolute path; a longer one is asked for again at its size.
constexpr std::uint32_t kFirstPathRoom = 256;

// Asking about the drive of a path "X:..." first keeps a missing drive from reaching the open
// at all.
template <typename Char> bool DriveKnown(const Char* path)
{
    // Callers have already refused an empty path, so path[1] is at worst the terminator. Anything
    // not shaped "X:" passes, relative and "\\server" paths included.
    if (path[1] != Char(':'))
        return true;
    char root[] = "A:\\";
    root[0] = static_cast<char>(path[0]);
    return npl::platform::DiskDriveExists(root);
}

} // namespace

ERawFile::ERawFile() = default;

ERawFile::~ERawFile() { Close(); }

int ERawFile::Open(const char* path, std::uint32_t mode)
{
    LockGuard guard(lock_);
    // Closing first means a refused open leaves the object closed instead of still on the earlier
    // file.
    Close();
    if (path == nullptr || path[0] == '\0' || !DriveKnown(path))
        return 1;
    // Without modeCreate the file must already exist; CreateAlways empties an existing file.
    DiskCreation creation = (mode & modeCreate) ? DiskCreation::CreateAlways : DiskCreation::OpenExisting;
    if (!TakeFile(npl::platform::OpenDiskFile(path, AccessOf(mode), ShareOf(mode), creation), mode))
        return 1;
    RecordFullPath(path);
    return 0;
}

int ERawFile::OpenWide(const char16_t* path, std::uint32_t mode)
{
    LockGuard guard(lock_);
    Close();
    if (path == nullptr || path[0] == u'\0' || !DriveKnown(path))
        return 1;
    DiskCreation creation = (mode & modeCreate) ? DiskCreation::CreateAlways : DiskCreation::OpenExisting;
    if (!TakeFile(npl::platform::OpenDiskFileWide(path, AccessOf(mode), ShareOf(mode), creation), mode))
        return 1;
    // The ANSI conversion puts '?' where the code page has no character: only an exact round
    // trip names the same file.
    const EString ansi(path, -1);
    const EWideString back(ansi.GetText(), -1);
    if (!ansi.IsEmpty() && back.Compare(path) == 0)
        RecordFullPath(ansi.GetText());
    else
        path_ = "";
    return 0;
}

// A fresh handle starts at offset 0 and belongs to this object alone, hence the reset of position_
// and positionShared_. The mode is kept so Duplicate can reopen with the same access and sharing.
bool ERawFile::TakeFile(DiskFile file, std::uint32_t mode)
{
    if (!file.IsOpen())
        return false;
    file_ = std::move(file);
    openMode_ = mode;
    position_ = 0;
    positionShared_ = false;
    return true;
}

void ERawFile::RecordFullPath(const char* path)
{
    EString full;
    if (full.AllocBuffer(kFirstPathRoom)) {
        std::uint32_t size = npl::platform::GetFullDiskPath(path, full.GetBuffer(), kFirstPathRoom);
        // A return above the room offered is taken as the size needed. For example, a 300-unit
        // path asks again with a 300-unit buffer.
        if (size > kFirstPathRoom && full.AllocBuffer(size))
            size = npl::platform::GetFullDiskPath(path, full.GetBuffer(), size);
        // A result equal to or above the capacity means the path did not fit, for instance because
        // it changed between the two calls; it is not kept.
        if (size != 0 && size < full.GetCapacity()) {
            full.UpdateLength();
            path_ = static_cast<EString&&>(full);
            return;
        }
    }
    // The file is open but its absolute path could not be had: the path as given still names
    // it, as long as the current folder stays.
    path_ = path;
}

void ERawFile::Close()
{
    LockGuard guard(lock_);
    file_.Close();
    openMode_ = 0;
}

NPLFileObject* ERawFile::Duplicate()
{
    LockGuard guard(lock_);
    // A closed file has nothing to duplicate; handing out an object without a file would
    // report failure as success.
    if (!file_.IsOpen())
        return nullptr;
    std::unique_ptr<ERawFile> copy(new ERawFile);
    if (copy == nullptr)
        return nullptr;
    copy->path_ = path_;
    DiskFile file;
    // Only a readable file with a known path is opened again; a write-only file always falls back
    // to a duplicated handle.
    if ((openMode_ & modeRead) && !path_.IsEmpty()) {
        // Opening again never truncates: the creation flag is not passed on.
        file = npl::platform::OpenDiskFile(
            path_.GetText(), AccessOf(openMode_), ShareOf(openMode_), DiskCreation::OpenExisting);
    }
    bool sharesPosition = false;
    if (!file.IsOpen()) {
        file = npl::platform::DuplicateDiskFile(file_.Get());
        sharesPosition = true;
    }
    if (!copy->TakeFile(std::move(file), openMode_))
        return nullptr;
    if (sharesPosition)
        positionShared_ = copy->positionShared_ = true;
    return copy.release();
}

std::uint32_t ERawFile::Read(void* buffer, std::uint32_t count)
{
    LockGuard guard(lock_);
    // Only the bytes the system reports are added to position_, so a short read moves it just that
    // far.
    return Advance(npl::platform::ReadDiskFile(file_.Get(), buffer, count));
}

std::uint32_t ERawFile::Write(const void* buffer, std::uint32_t count)
{
    LockGuard guard(lock_);
    return Advance(npl::platform::WriteDiskFile(file_.Get(), buffer, count));
}

std::uint32_t ERawFile::Advance(std::uint32_t transferred)
{
    // The sum is also kept while the position is shared; GetLargePosition then ignores position_.
    position_ += transferred;
    return transferred;
}

// Only the low 32 bits are returned. For example, a 0x140000000-byte file reports 0x40000000.
std::uint32_t ERawFile::GetLength() { return static_cast<std::uint32_t>(GetLargeLength()); }

std::uint32_t ERawFile::Seek(std::int32_t offset, std::uint32_t origin)
{
    return static_cast<std::uint32_t>(SeekLarge(offset, origin));
}

std::uint32_t ERawFile::GetPosition() { return static_cast<std::uint32_t>(GetLargePosition()); }

int ERawFile::SetEndOfFile()
{
    LockGuard guard(lock_);
    return npl::platform::SetDiskFileEnd(file_.Get()) ? 0 : 1;
}

std::uint64_t ERawFile::GetLargeLength()
{
    LockGuard guard(lock_);
    std::uint64_t length = 0;
    // A failed query also gives 0, so it looks the same as an empty file.
    return npl::platform::GetDiskFileLength(file_.Get(), &length) ? length : 0;
}

std::uint64_t ERawFile::SeekLarge(std::int64_t offset, std::uint32_t origin)
{
    LockGuard guard(lock_);
    std::uint64_t position = 0;
    // On failure position_ is left as it was.
    if (!npl::platform::SeekDiskFile(file_.Get(), offset, origin, &position))
        return 0;
    position_ = position;
    return position;
}

std::uint64_t ERawFile::GetLargePosition()
{
    {
        LockGuard guard(lock_);
        if (file_.IsOpen() && !positionShared_)
            return position_;
    }
    // The lock is released before this call, which takes it again itself. A closed file fails the
    // seek and so gives 0.
    return SeekLarge(0, FromCurrent);
}

NPLFileObject* ERawFile::OpenRelative(const char16_t* name, std::uint32_t mode)
{
    EString folder;
    {
        LockGuard guard(lock_);
        // Only the copy of path_ is made under the lock; the new object's Open locks its own.
        folder = path_.GetFileDirectory();
    }
    EWideString wideFolder(folder.GetText(), -1);
    EWideString combined = CombinePath(wideFolder.GetText(), name);
    // The combined path is converted back to ANSI text before it reaches Open.
    EString path(combined.GetText(), -1);
    std::unique_ptr<ERawFile> file(new ERawFile);
    if (file == nullptr || file->Open(path.GetText(), mode) != 0)
        return nullptr;
    return file.release();
}
