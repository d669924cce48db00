// The archive: a record container holding a tree of named entries. Each directory level is a
// "DirEntry" record listing its entries, followed by one "filedata" record per entry; a
// sub-directory's "filedata" record holds that sub-directory's own level. The archive keeps a
// current directory; while an entry is open, the file operations act on its content.
//
// Reading and creating are two types, ArchiveReader and ArchiveWriter; TOVRAArchive is the
// front that callers use for both: Open chooses the direction and every call goes to it.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/entry_record.h"
#include "archive/file_info.h"
#include "archive/level_records.h"
#include "archive/udv_file.h"
#include "npl/object/ptr_array.h"
#include "npl/text/string.h"

class ArchiveDirection;

class TOVRAArchive : public UDVFile {
    NPL_DECLARE_CLASS(UDVFile)

public:
    class EFileName;
    class EDirectory;

    /// File type id in the container header of every archive.
    static constexpr std::uint32_t FileTypeId = FileTypeArchive;
    /// Sub-directory levels below the root that the archive enters or creates. Deeper trees
    /// are refused (DescendDirectory gives 1), so a damaged file cannot make a walk recurse
    /// without end; tools walking an archive may rely on this bound.
    static constexpr std::uint32_t MaxDirectoryDepth = 64;
    /// Ids of the records of a directory level (8 bytes each; the terminator is not stored).
    static constexpr char DirEntryId[9] = "DirEntry";
    static constexpr char FileDataId[9] = "filedata";
    /// Size of an entry of the "DirEntry" record without its extra information and name.
    static constexpr std::uint32_t MinimumEntrySize = EntryRecord::MinimumSize;

    /// A closed archive.
    TOVRAArchive();
    /// Closes the archive; a created archive is finished.
    ~TOVRAArchive() override;

    /// Opens the archive over `file`, which the caller keeps open until Close; the root
    /// directory becomes current.
    /// - `entryList` null, or no modeCreate in the file's mode: an existing archive is read from
    ///   the file's current position. 1 when the header is wrong, the root level does not begin
    ///   with a "DirEntry" record, or that record is damaged (a count or length that does not
    ///   fit in it). An entry whose data offset leads nowhere is listed all the same; only
    ///   entering it fails.
    /// - otherwise a new archive is created, with the entries of `entryList` (copied; the list
    ///   stays the caller's) as its root directory. 1 when the header or the first directory
    ///   list cannot be written.
    [[nodiscard]] int Open(NPLFileObject* file, const EDirectory* entryList);
    /// Closes an open entry, finishes every directory level (a created archive gets its final
    /// directory lists and record lengths) and closes the container. The file stays open. 0, or
    /// 1 when a directory list or any other write of a created archive failed: the file is then
    /// incomplete.
    int Close();

    /// Adds copies of the current directory's entries to `list` (entries of the same name are
    /// replaced). 1 when no directory is current or memory runs out, else 0.
    [[nodiscard]] int GetFileEntries(EDirectory* list) const;

    /// Makes the sub-directory entry `name` (case of ASCII letters ignored) of the current
    /// directory current. Reading: `entryList` is null. Writing: `entryList` holds the
    /// sub-directory's entries, and its level is started. 1 for no current directory, no such
    /// entry, an entry that is not a directory, a level beyond MaxDirectoryDepth, or a
    /// sub-directory record that cannot be entered or is damaged (see OpenEntry for where its
    /// record may lie); the archive then stays where it was. An open entry is closed first.
    [[nodiscard]] int DescendDirectory(const char* name, const EDirectory* entryList);
    /// Makes the parent directory current, finishing the level when it was written. 1 when a
    /// directory being written cannot be stored (it then stays current), else 0. At the root
    /// it does nothing and returns 0. An open entry is closed first.
    int AscendDirectory();

    /// Opens the file entry `name` (case of ASCII letters ignored) of the current directory.
    /// Reading: afterwards Read delivers its content, at most its length. Writing: afterwards
    /// Write appends its content, coded as its encode type says. An open entry is closed first.
    /// - `password`: the pass phrase of an enciphered entry (null or empty: the default one).
    /// - `streaming` (reading a coded entry only): non-zero decodes while Read is called, from
    ///   front to back, and CloseEntry verifies the checksum; 0 decodes the whole entry into
    ///   memory now and verifies the checksum at once, after which the content may be read
    ///   and sought freely.
    /// An entry's record must lie after its directory's list, inside the directory's record,
    /// and apart from every other entry's record (entries sharing one record are all refused),
    /// so that no byte of the archive is read out twice.
    /// Result 0, or 1 for no current directory, no such entry, a directory entry, an entry
    /// record that cannot be entered, stored content shorter than the entry's length, an encode
    /// type that cannot be opened, a coded record too short to hold its checksum, and in
    /// whole-entry mode an entry of 4 GiB or more, coded data that ends early, memory that
    /// runs out or a checksum that does not match (a wrong pass phrase shows so). When
    /// OnProgress stops a whole-entry decoding, its value. After any failure no entry is open.
    [[nodiscard]] int OpenEntry(const char* name, const char* password, std::uint32_t streaming);
    /// Closes the open entry. Writing: its length is recorded, and a coded entry's coders are
    /// finished and its checksum appended. 0 (also with no entry open), or 1 when a coded entry
    /// read in streaming mode does not match its stored checksum (also when it was not read to
    /// its end), or when a coded entry being written could not be finished. The entry is closed
    /// either way.
    int CloseEntry();
    /// Reading: the length of the record that holds the stored bytes of the file entry `name`
    /// of the current directory (coded and enciphered as stored, with a coded entry's checksum),
    /// in `length`. 0, or 1 while creating, while an entry is open, or for no such file entry or
    /// a record OpenEntry would refuse.
    [[nodiscard]] int GetStoredLength(const char* name, std::uint64_t* length);

    /// Called while an entry is decoded in full, with the bytes done and the total; a result
    /// other than 0 stops the decoding, and OpenEntry returns it. This class returns 0.
    virtual int OnProgress(std::uint32_t done, std::uint32_t total);

    /// While an entry is open: its content, read up to the entry's length. Otherwise: the
    /// current directory's record. A coded entry read in streaming mode or being written has no
    /// duplicate (null); one decoded whole gives an independent copy of its content.
    [[nodiscard]] NPLFileObject* Duplicate() override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    /// Writing an entry: appends content (coded as its type says). A coded entry being read
    /// takes nothing (0).
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    std::uint32_t GetLength() override;
    /// A coded entry: the content length (being written: the bytes taken so far).
    std::uint64_t GetLargeLength() override;
    /// A coded entry: the content bytes delivered (or taken) so far.
    std::uint64_t GetLargePosition() override;
    /// A coded entry decoded whole: moves within its content, never beyond its end. A coded
    /// entry read in streaming mode or being written cannot be sought: nothing moves and the
    /// position is returned.
    std::uint64_t SeekLarge(std::int64_t offset, std::uint32_t origin) override;
    /// The container's, except while a coded entry is open: its stored length follows from the
    /// coders, so it cannot be cut (1).
    int SetEndOfFile() override;
    /// A new container (owned by the caller) reading the stored bytes of the entry `name` of
    /// the current directory, without decoding; null when there is none or it cannot be made
    /// (or its record lies where OpenEntry would refuse it). The archive's current directory
    /// and open entry do not change.
    [[nodiscard]] NPLFileObject* OpenRelative(const char16_t* name, std::uint32_t mode) override;

    /// The current directory; null while closed.
    [[nodiscard]] const EDirectory* GetCurrentDirectory() const;
    /// Sub-directory levels below the root of the current directory (0 at the root).
    [[nodiscard]] std::uint32_t GetDirectoryDepth() const;
    /// The open entry; null when none is open.
    [[nodiscard]] const FileInfo* GetOpenEntry() const;
    /// True while the archive is being created.
    [[nodiscard]] bool IsWriting() const;

private:
    /// The direction chosen by Open; null while closed.
    std::unique_ptr<ArchiveDirection> direction_;
};

/// An entry name with the entry's FileInfo, which it owns.
class TOVRAArchive::EFileName : public EString {
    NPL_DECLARE_CLASS(EString)

public:
    /// Takes ownership of `info`; the name is a copy of `name`.
    EFileName(const char* name, FileInfo* info);
    /// Destroys the FileInfo with the name.
    ~EFileName() override;

    [[nodiscard]] FileInfo* GetInfo() const { return info_; }

private:
    FileInfo* info_;
};

/// A directory list: entries (TOVRAArchive::EFileName) in ascending name order, compared with
/// ASCII letters folded to upper case and every other byte as an unsigned value. It owns its
/// entries. The same class is the caller's list of entries for GetFileEntries and for creating
/// archives. It has no class identity of its own and answers as "EPtrArray".
class TOVRAArchive::EDirectory : public EObjectList<TOVRAArchive::EFileName> {
public:
    EDirectory() = default;

    /// The entry whose name equals `entryName` in the name order (case of ASCII letters
    /// ignored), or null. With several of that name (possible only in a damaged archive), any
    /// one of them.
    [[nodiscard]] FileInfo* FindEntry(const char* entryName) const;
    /// Files a copy of every entry of `source` that has a FileInfo under its name: an entry of
    /// the same name here is replaced, otherwise the copy is inserted in name order. 0, or 1
    /// when memory runs out (the entries copied so far stay).
    [[nodiscard]] int AddEntries(const EDirectory* source);
    /// Files a copy of `info` under its name in the same way. Adding in ascending name order
    /// appends at the end at constant cost; other orders move the entries behind the new one.
    /// 0, or 1 when memory runs out.
    [[nodiscard]] int AddEntry(const FileInfo& info);
    /// The FileInfo of the element at `index` in name order, or null beyond the count.
    [[nodiscard]] FileInfo* GetInfo(std::uint32_t index) const;

    /// The directory's entry name; empty for the root and for callers' lists.
    EString name;
    /// The directory above; null for the root and for callers' lists.
    EDirectory* parent = nullptr;

private:
    friend class ArchiveReader;
    /// Where a name is in the list: the index of an element of that name when one is found
    /// (any one of several), else the index where it would be inserted to keep the order.
    struct Place {
        std::uint32_t index;
        bool found;
    };
    /// The binary search of the list by name order.
    [[nodiscard]] Place Search(const char* entryName) const;
    /// Where the entries' records may lie; only for a directory read from an archive.
    LevelRecords records_;
    /// Files `info` under its name. `replace`: an entry of that name is replaced; otherwise
    /// equal names are all kept, the new one after them. 0, or 1 when memory runs out (`info`
    /// is then destroyed).
    int File(std::unique_ptr<FileInfo> info, bool replace);
};
