// Which archive entry names may become file and folder names. One rule on every build: the
// union of what Windows refuses and what would leave the target folder, so that an archive
// checks the same on Linux as on the systems it is made for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace extraction {

inline constexpr unsigned kNamesShiftJis = 932;
inline constexpr unsigned kNamesUtf8 = 65001;

enum class NameProblem {
    None,
    Empty,
    DotName, ///< "." or "..": would name the folder itself or its parent
    Separator, ///< '/' or '\': would reach into another folder
    Colon, ///< a drive prefix ("C:") or, inside a name, a Windows alternate data stream
    ReservedCharacter, ///< * ? < > | ", which Windows file names may not hold
    ControlCharacter, ///< below U+0020, or U+007F to U+009F
    DeviceName, ///< CON, NUL, COM1, CONIN$ and the like, which Windows opens as devices
    TrailingDotOrSpace, ///< Windows drops these, so the file would land under another name
    BrokenText, ///< bytes that are not text in the archive's code page
    TooLong, ///< longer than kMaxNameUnits UTF-16 units or kMaxNameBytes bytes of UTF-8
};

/// The longest name of one file or folder: what Windows file systems hold (in UTF-16 units) and
/// what Linux file systems hold (in bytes of UTF-8), both on every build, so that a name is
/// judged the same wherever the archive is checked.
inline constexpr std::size_t kMaxNameUnits = 255;
inline constexpr std::size_t kMaxNameBytes = 255;

/// The longest path the extraction gives the system, the target folder's path as given
/// included, in bytes of UTF-8: Linux's limit (with its terminating zero), on every build. A
/// path within it is within Windows's 32,767 UTF-16 units too, since no text has more UTF-16
/// units than UTF-8 bytes.
inline constexpr std::size_t kMaxPathBytes = 4095;

/// Checks the 8-bit entry name `name`, in code page `codePage` (932 or 65001), and gives its
/// UTF-16 form in `decoded` (empty unless the result is None). In code page 932 a 0x5C byte
/// that trails a lead byte is part of a double-byte character, not a separator; the single
/// bytes 0x80, 0xA0 and 0xFD to 0xFF are no text there (Windows alone would map them to
/// private characters). Every name that decodes is accepted, whether or not it would be
/// written back with the same bytes.
[[nodiscard]] NameProblem CheckEntryName(std::string_view name, unsigned codePage, std::u16string& decoded);

/// Whether the path `path` (UTF-16, any separators) is within kMaxPathBytes.
[[nodiscard]] bool PathFitsSystems(std::u16string_view path);

/// The length of `text` in bytes of UTF-8 (an unpaired surrogate counted as the three bytes
/// of its replacement).
[[nodiscard]] std::size_t Utf8Length(std::u16string_view text);

/// A short English phrase for the problem ("is empty", "contains a path separator").
[[nodiscard]] const char* DescribeNameProblem(NameProblem problem);

/// An entry name for a person to read, in UTF-16: the decoded name when it is text in
/// `codePage`, else its ASCII bytes as they are and every other byte as \xNN; control
/// characters and '"' are written as \xNN in both cases.
[[nodiscard]] std::u16string DisplayEntryName(std::string_view name, unsigned codePage);

/// `name` with every UTF-16 unit made upper case by one fixed table, as Windows file systems
/// compare names (ordinal, case-insensitive): two names are one file there when their folded
/// forms are equal.
[[nodiscard]] std::u16string FoldNameCase(std::u16string_view name);

/// One UTF-16 unit made upper case by that table; units without a one-unit upper case form
/// (surrogates, ß) are returned unchanged.
[[nodiscard]] char16_t UpcaseUnit(char16_t unit);

} // namespace extraction
