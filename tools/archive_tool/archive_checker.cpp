// The check of an opened archive: every entry read as extraction would read it, every name
// checked as extraction would check it, each problem a line of the report.
#include "tools/archive_tool/archive_checker.h"

#include <vector>

#include "archive/extraction/safe_extraction.h"
#include "tools/archive_tool/path_text.h"

namespace archive_tool {

namespace {

// Each file is read in blocks of this many bytes; `buffer_` is sized to it, so no single `Read`
// asks for more than the buffer holds.
constexpr std::uint32_t kBlockSize = 65536;

// Walks the directory tree while moving the archive's current directory along with it. Every file
// is opened and read to its end, and each problem becomes one report line.
class Tester {
public:
    Tester(
        TOVRAArchive& archive, const EntryNameCodec& codec, const char* password, bool verbose, ProgressBar& progress)
        : archive_(archive)
        , codec_(codec)
        , password_(password)
        , verbose_(verbose)
        , progress_(progress)
        , buffer_(kBlockSize)
    {
    }

    // The archive is descended into a folder before its children are tested and ascended after, so
    // it is back at the same level when the call returns. A folder that cannot be entered is
    // reported without an ascend, and its children are skipped. For a folder "a" holding "b", the
    // file is shown as "a/b".
    void TestLevel(const std::vector<ArchiveEntry>& entries, const std::string& displayFolder)
    {
        for (const ArchiveEntry& entry : entries) {
            std::string shown = displayFolder + DisplayEntryName(entry.name, codec_);
            if (!entry.IsFolder()) {
                TestFile(entry, shown);
                continue;
            }
            if (archive_.DescendDirectory(entry.name.c_str(), nullptr) != 0) {
                Report(shown + "/: the folder entry is damaged");
                continue;
            }
            TestLevel(entry.children, shown + "/");
            archive_.AscendDirectory();
        }
    }

    // The count and the text grow together; `CheckArchive` also reports its name problems through
    // this method, so both kinds are counted.
    void Report(const std::string& line)
    {
        ++problems_;
        report_ += line;
        report_ += '\n';
    }

    [[nodiscard]] std::uint64_t Problems() const { return problems_; }
    [[nodiscard]] const std::string& ReportText() const { return report_; }

private:
    // A null `type` means the entry's encode type is not one `FileInfo` knows, so a failure to
    // open is blamed on decoding rather than on damage.
    void TestFile(const ArchiveEntry& entry, const std::string& shown)
    {
        if (verbose_)
            PrintVerboseLine(entry, shown, progress_);
        progress_.AddFile();
        const FileInfo::EncodeTypeInfo* type = FileInfo::FindEncodeType(entry.encodeType);
        if (archive_.OpenEntry(entry.name.c_str(), password_, 1) != 0) {
            if (type == nullptr)
                Report(shown + ": cannot be decoded (encode type " + EncodeTypeName(entry.encodeType) + ")");
            else
                Report(shown + ": damaged (cannot be opened)");
            return;
        }
        // `left` is what is still unread, and a zero-byte read ends the loop early. For a length
        // of 100000, the reads ask for 65536 and then 34464; if the second gives 0, the report
        // says "after 65536 of 100000 bytes".
        std::uint64_t left = entry.length;
        while (left > 0) {
            std::uint32_t want = left < kBlockSize ? static_cast<std::uint32_t>(left) : kBlockSize;
            std::uint32_t got = archive_.Read(buffer_.data(), want);
            if (got == 0)
                break;
            left -= got;
            progress_.AddBytes(got);
        }
        // The entry is closed even after a short read. A short read is reported in preference to a
        // checksum mismatch.
        bool checksumOk = archive_.CloseEntry() == 0;
        // A wrong pass phrase deciphers to other bytes, which the model decoder or the checksum
        // then rejects: it cannot be told from damage, only named as the other cause.
        const std::string why = type != nullptr && type->enciphered ? ": damaged or wrong pass phrase" : ": damaged";
        const std::string ends = type != nullptr && type->encodeType != FileInfo::EncodeRaw ? "decoding ends" : "ends";
        if (left > 0)
            Report(shown + why + " (" + ends + " after " + std::to_string(entry.length - left) + " of "
                + std::to_string(entry.length) + " bytes)");
        else if (!checksumOk)
            Report(shown + why + " (checksum does not match)");
    }

    TOVRAArchive& archive_;
    const EntryNameCodec& codec_;
    const char* password_;
    bool verbose_;
    ProgressBar& progress_;
    std::vector<char> buffer_;
    std::uint64_t problems_ = 0;
    std::string report_;
};

} // namespace

// Every file is read first and the progress bar is finished; then the names are checked. The name
// check is set not to open entries, because the tester has already read them. Both kinds of
// problem go into one report.
ArchiveCheck CheckArchive(TOVRAArchive& archive, const ArchiveTree& tree, unsigned namesCodePage,
    const std::string& password, bool verbose, ProgressBar& progress)
{
    EntryNameCodec codec(namesCodePage);
    Tester tester(archive, codec, password.c_str(), verbose, progress);
    tester.TestLevel(tree.entries, "");
    progress.Finish();

    // Every name is checked as extraction would check it, each problem on a line of its own.
    extraction::ExtractionOptions checkOptions;
    checkOptions.namesCodePage = namesCodePage;
    checkOptions.openEntriesInCheck = false;
    extraction::SafeExtraction names(checkOptions);
    // A problem with an empty path is shown by its detail alone.
    if (names.Check(archive, u"") != 0) {
        for (const extraction::ExtractionProblem& problem : names.Problems())
            tester.Report(DisplayText(problem.path.empty() ? problem.detail : problem.path + u": " + problem.detail));
    }
    return ArchiveCheck { tester.Problems(), tester.ReportText() };
}

} // namespace archive_tool
