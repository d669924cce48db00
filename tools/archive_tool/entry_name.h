// Archive entry names on the tool's side: the archive's name order, and the conversion between
// entry names and file-system names. Which names are safe is the extraction library's rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "archive/extraction/entry_name_check.h"

namespace archive_tool {

using extraction::CheckEntryName;
using extraction::DescribeNameProblem;
using extraction::kNamesShiftJis;
using extraction::kNamesUtf8;
using extraction::NameProblem;

/// Orders entry names as the archive does: byte by byte, ASCII letters folded to upper case,
/// every other byte compared as an unsigned value. Negative, 0 or positive.
[[nodiscard]] int CompareEntryNames(std::string_view a, std::string_view b);

/// Converts names between the archive's code page and UTF-16.
class EntryNameCodec {
public:
    explicit EntryNameCodec(unsigned codePage)
        : codePage_(codePage)
    {
    }

    [[nodiscard]] unsigned CodePage() const { return codePage_; }
    /// The UTF-16 form of every name that decodes, whether or not it would be written back with
    /// the same bytes (code page 932 has characters with two codes); nullopt for bytes that are
    /// not text in the code page.
    [[nodiscard]] std::optional<std::u16string> ToFileName(std::string_view entryName) const;
    /// The entry name of a file name, exactly: a name that would change on the way there and
    /// back, or has characters the code page lacks, is refused (nullopt).
    [[nodiscard]] std::optional<std::string> ToEntryName(std::u16string_view fileName) const;

private:
    unsigned codePage_;
};

} // namespace archive_tool
