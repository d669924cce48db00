/*
 * Judges whether a stored entry name can become a single file name on disk. CheckEntryName refuses
 * empty and dot names and scans the raw bytes for separators and broken Shift JIS. It then decodes
 * the name from the archive's code page, scans the decoded units for characters, endings and
 * device names that Windows treats specially, and finally bounds the name's length. The helpers
 * after it measure UTF-8 length, word each problem, escape names for display and fold their case
 * with UpcaseUnit.
 */
#include "archive/extraction/entry_name_check.h"

#include <array>

#include "npl/platform/text_encoding.h"

namespace extraction {

namespace {

// These are the lead bytes of code page 932; each one is followed by a trail byte.
bool IsShiftJisLeadByte(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

// Single bytes that code page 932 leaves unassigned; Windows decodes them to U+0080 and
// private-use characters, other converters refuse them.
bool IsUnassignedShiftJisByte(unsigned char byte) { return byte == 0x80 || byte == 0xA0 || byte >= 0xFD; }

bool IsDigitForDevice(char16_t unit)
{
    // Windows takes the superscript digits as port numbers too (COM¹ is COM1).
    return (unit >= u'0' && unit <= u'9') || unit == u'\u00B9' || unit == u'\u00B2' || unit == u'\u00B3';
}

bool EqualFolded(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpcaseUnit(a[i]) != UpcaseUnit(b[i]))
            return false;
    return true;
}

// Windows opens these as devices whatever extension follows them ("nul.txt", "com1 .log").
bool IsDeviceName(std::u16string_view name)
{
    // Without a dot, find gives npos and the whole name is the base. Trailing spaces are dropped,
    // so "aux .md" gives "aux".
    std::u16string_view base = name.substr(0, name.find(u'.'));
    while (!base.empty() && base.back() == u' ')
        base.remove_suffix(1);
    static constexpr std::array<std::u16string_view, 6> plain
        = { u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$" };
    for (std::u16string_view device : plain)
        if (EqualFolded(base, device))
            return true;
    // Four units ending in a digit: "lpt²" matches, as does "COM0".
    if (base.size() == 4 && IsDigitForDevice(base[3]))
        return EqualFolded(base.substr(0, 3), u"COM") || EqualFolded(base.substr(0, 3), u"LPT");
    return false;
}

// The bytes that mean a separator however the name decodes: in code page 932 a trail byte is
// part of its character and skipped.
NameProblem CheckBytes(std::string_view name, unsigned codePage)
{
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto byte = static_cast<unsigned char>(name[i]);
        if (codePage == kNamesShiftJis) {
            // A trail byte may be 0x5C, the backslash byte, inside one character, so it is
            // skipped. A lead byte at the very end has no trail byte, so the name is broken.
            if (IsShiftJisLeadByte(byte)) {
                if (i + 1 == name.size())
                    return NameProblem::BrokenText;
                ++i;
                continue;
            }
            if (IsUnassignedShiftJisByte(byte))
                return NameProblem::BrokenText;
        }
        // Reached by single bytes only: every byte in other code pages, and bytes that are not
        // lead bytes in 932.
        if (byte == '/' || byte == '\\')
            return NameProblem::Separator;
    }
    return NameProblem::None;
}

NameProblem CheckUnits(std::u16string_view name)
{
    // The first problem found in scan order is the one reported, so "a:b?" is reported as a colon.
    for (char16_t unit : name) {
        if (unit == u'/' || unit == u'\\')
            return NameProblem::Separator;
        if (unit == u':')
            return NameProblem::Colon;
        if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F))
            return NameProblem::ControlCharacter;
        if (std::u16string_view(u"*?<>|\"").find(unit) != std::u16string_view::npos)
            return NameProblem::ReservedCharacter;
    }
    // back() needs a non-empty name, which CheckEntryName ensures by refusing an empty decoding.
    if (name.back() == u'.' || name.back() == u' ')
        return NameProblem::TrailingDotOrSpace;
    if (IsDeviceName(name))
        return NameProblem::DeviceName;
    return NameProblem::None;
}

} // namespace

NameProblem CheckEntryName(std::string_view name, unsigned codePage, std::u16string& decoded)
{
    // Cleared at once, so decoded holds text only when None is returned.
    decoded.clear();
    if (name.empty())
        return NameProblem::Empty;
    if (name == "." || name == "..")
        return NameProblem::DotName;
    // Bytes are checked before decoding because a separator byte can be part of a character that
    // decodes to something else.
    if (NameProblem problem = CheckBytes(name, codePage); problem != NameProblem::None)
        return problem;
    std::u16string text;
    if (!npl::platform::DecodeCodePage(codePage, name.data(), name.size(), text) || text.empty())
        return NameProblem::BrokenText;
    if (NameProblem problem = CheckUnits(text); problem != NameProblem::None)
        return problem;
    // Both limits apply: a name within the unit count may still exceed the byte limit once encoded
    // in UTF-8.
    if (text.size() > kMaxNameUnits || Utf8Length(text) > kMaxNameBytes)
        return NameProblem::TooLong;
    decoded = std::move(text);
    return NameProblem::None;
}

std::size_t Utf8Length(std::u16string_view text)
{
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // Only a high surrogate followed by a low one counts as a pair, at 4 bytes. A lone
        // surrogate counts 3 like any unit from 0x800 up, so "aé€" gives 1 + 2 + 3 = 6.
        const bool pairStart
            = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (pairStart) {
            bytes += 4;
            ++i;
        } else {
            bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        }
    }
    return bytes;
}

bool PathFitsSystems(std::u16string_view path) { return Utf8Length(path) <= kMaxPathBytes; }

const char* DescribeNameProblem(NameProblem problem)
{
    switch (problem) {
    case NameProblem::None:
        return "is safe";
    case NameProblem::Empty:
        return "is empty";
    case NameProblem::DotName:
        return "names the folder itself or its parent";
    case NameProblem::Separator:
        return "contains a path separator";
    case NameProblem::Colon:
        return "contains a drive prefix or colon";
    case NameProblem::ReservedCharacter:
        return "contains a character Windows does not allow in names (* ? < > | \")";
    case NameProblem::ControlCharacter:
        return "contains a control character";
    case NameProblem::DeviceName:
        return "is a Windows device name";
    case NameProblem::TrailingDotOrSpace:
        return "ends with a dot or a space";
    case NameProblem::BrokenText:
        return "is not valid text in the archive's code page";
    case NameProblem::TooLong:
        return "is longer than a file name may be (255 characters, or 255 bytes in UTF-8)";
    }
    // Reached only for a value outside the listed enumerators.
    return "is not usable";
}

std::u16string DisplayEntryName(std::string_view name, unsigned codePage)
{
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string text;
    bool decoded = npl::platform::DecodeCodePage(codePage, name.data(), name.size(), text);
    // When decoding fails, each byte becomes one unit from 0 to 255, so non-ASCII bytes show as
    // escapes, for example 0x82 as \x82.
    if (!decoded) {
        text.clear();
        for (char byte : name) // each byte one unit, escaped below unless ASCII
            text += static_cast<char16_t>(static_cast<unsigned char>(byte));
    }
    std::u16string shown;
    for (char16_t unit : text) {
        auto raw = static_cast<unsigned char>(unit);
        bool escape = decoded ? (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == u'"')
                              : (raw < 0x20 || raw >= 0x7F || raw == '"');
        // Decoded units above 0xFF are never escaped, which also keeps unit >> 4 within kHex; ESC
        // (0x1B) shows as \x1B.
        if (escape && unit <= 0xFF) {
            shown += u"\\x";
            shown += kHex[unit >> 4];
            shown += kHex[unit & 0xF];
        } else {
            shown += unit;
        }
    }
    return shown;
}

std::u16string FoldNameCase(std::u16string_view name)
{
    // Works on a copy and folds each unit on its own with UpcaseUnit, so the length never changes.
    std::u16string folded(name);
    for (char16_t& unit : folded)
        unit = UpcaseUnit(unit);
    return folded;
}

} // namespace extraction
