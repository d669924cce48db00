/*
 * Walks an archive with TOVRAArchive the way an extractor would and tallies the results in an
 * ArchiveWalk. WalkArchive opens the archive and lends one 64 KiB block to WalkLevel. WalkLevel
 * recurses into each directory and, for each file entry, streams its content through ReadEntry,
 * checks coded entries against a whole-entry decode, then reads the stored bytes again through
 * OpenRelative. An entry that cannot be listed, entered or opened is counted as refused and
 * skipped; it does not end the walk.
 */
#include "archive_walker.h"

#include "archive/tovra_archive.h"
#include "file/memory_file.h"
#include "npl/text/wide_string.h"

namespace npl::test {

namespace {

constexpr std::uint32_t kBlock = 65536;

// Reads until Read returns 0 or `limit` bytes have arrived, never asking for more than remains.
// For example, a limit of 70000 reads 65536 bytes and then 4464.
std::vector<std::uint8_t> ReadEntry(
    NPLFileObject& file, std::uint8_t* block, std::uint64_t& total, bool keep, std::uint64_t limit = kWholeEntries)
{
    std::vector<std::uint8_t> content;
    total = 0;
    while (total < limit) {
        const std::uint32_t got
            = file.Read(block, limit - total < kBlock ? static_cast<std::uint32_t>(limit - total) : kBlock);
        if (got == 0)
            return content;
        total += got;
        if (keep)
            content.insert(content.end(), block, block + got);
    }
    return content;
}

/// Decodes the open coded entry whole and compares it with what streaming delivered.
bool SameWhenDecodedWhole(
    TOVRAArchive& archive, const std::string& name, const std::vector<std::uint8_t>& streamed, std::uint8_t* block)
{
    // Streaming flag 0 opens the entry in whole-entry mode; a failure to open here counts as
    // modesDiffer in the caller.
    if (archive.OpenEntry(name.c_str(), nullptr, 0) != 0)
        return false;
    std::uint64_t total = 0;
    const std::vector<std::uint8_t> whole = ReadEntry(archive, block, total, true);
    return archive.CloseEntry() == 0 && whole == streamed;
}

void WalkLevel(TOVRAArchive& archive, const std::string& prefix, std::uint32_t depth, std::uint8_t* block,
    ArchiveWalk& walk, bool keep, std::uint64_t codedLimit)
{
    if (depth > walk.deepest)
        walk.deepest = depth;
    TOVRAArchive::EDirectory list;
    // A level whose listing fails counts once as refused, and none of its entries are walked.
    if (archive.GetFileEntries(&list) != 0) {
        ++walk.refused;
        return;
    }
    for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
        const FileInfo* info = list.GetInfo(i);
        const std::string name = info->GetName();
        if (info->IsDirectory()) {
            if (archive.DescendDirectory(name.c_str(), nullptr) != 0) {
                ++walk.refused;
                continue;
            }
            ++walk.directories;
            if (keep)
                walk.entries.emplace_back(prefix + name + "/", std::vector<std::uint8_t>());
            // AscendDirectory afterwards restores this level, so later siblings are still found by
            // name.
            WalkLevel(archive, prefix + name + "/", depth + 1, block, walk, keep, codedLimit);
            (void)archive.AscendDirectory();
            continue;
        }
        if (archive.OpenEntry(name.c_str(), nullptr, 1) != 0) {
            ++walk.refused;
            continue;
        }
        ++walk.files;
        const bool coded = info->encodeType != FileInfo::EncodeRaw;
        // Coded entries longer than codedLimit are read only up to the limit and cannot be judged
        // whole. Content is kept for comparison only when the whole coded entry was read.
        const bool bounded = coded && info->length > codedLimit;
        std::uint64_t total = 0;
        std::vector<std::uint8_t> content
            = ReadEntry(archive, block, total, keep || (coded && !bounded), coded ? codedLimit : kWholeEntries);
        if (coded) {
            // SameWhenDecodedWhole closes the entry, so it is opened again for the OpenRelative
            // pass.
            const bool clean = !bounded && total == info->length;
            if (!clean || archive.CloseEntry() != 0)
                ++walk.damaged;
            else if (!SameWhenDecodedWhole(archive, name, content, block))
                ++walk.modesDiffer;
            // Open once more for the stored bytes below, with the archive as it was.
            if (archive.OpenEntry(name.c_str(), nullptr, 1) != 0)
                continue;
        } else if (total != archive.GetLargeLength()) {
            // Stored entries are checked against the open entry's own length.
            ++walk.shortReads;
        }
        walk.bytes += total;
        if (keep)
            walk.entries.emplace_back(prefix + name, std::move(content));

        // The stored bytes once more, through a separate object over a duplicate of the file.
        const EWideString wide(name.c_str(), -1);
        // The returned object is deleted here after its bytes are read.
        NPLFileObject* stored = archive.OpenRelative(wide.GetText(), 0);
        if (stored != nullptr) {
            std::uint64_t storedTotal = 0;
            (void)ReadEntry(*stored, block, storedTotal, false);
            delete stored;
        }
        (void)archive.CloseEntry();
    }
}

} // namespace

ArchiveWalk WalkArchive(NPLFileObject& file, bool keepContents, std::uint64_t codedLimit)
{
    ArchiveWalk walk;
    TOVRAArchive archive;
    walk.openResult = archive.Open(&file, nullptr);
    // On failure, only openResult is set in the returned walk.
    if (walk.openResult != 0)
        return walk;
    std::vector<std::uint8_t> block(kBlock);
    WalkLevel(archive, "", 0, block.data(), walk, keepContents, codedLimit);
    archive.Close();
    return walk;
}

ArchiveWalk WalkArchiveBytes(const std::uint8_t* data, std::size_t size, bool keepContents, std::uint64_t codedLimit)
{
    EMemoryFile file;
    (void)file.Create(static_cast<std::uint32_t>(size));
    // A short copy returns a default walk, whose openResult of 1 reads like a refused archive.
    if (size != 0 && file.Write(data, static_cast<std::uint32_t>(size)) != size)
        return ArchiveWalk();
    (void)file.Seek(0, NPLFileObject::FromBegin);
    return WalkArchive(file, keepContents, codedLimit);
}

} // namespace npl::test
