#include <gtest/gtest.h>

#include <string>

#include "archive/extraction/entry_name_check.h"

namespace extraction {
namespace {

struct NameCase {
    const char* bytes;
    unsigned codePage;
    NameProblem expected;
};

// "\x95\x5C" is the code page 932 kanji 表 (hyou): its trail byte is the backslash value.
// "\x83\x5C" is the katakana ソ (so), the other well-known such character.
TEST(EntryNameCheckTest, UnsafeNamesAreRefusedAndTrailBytesAreNotSeparators)
{
    // clang-format off
    const NameCase cases[] = {
        { "", kNamesShiftJis, NameProblem::Empty },
        { ".", kNamesShiftJis, NameProblem::DotName },
        { "..", kNamesShiftJis, NameProblem::DotName },
        { "../evil", kNamesShiftJis, NameProblem::Separator },
        { "a/b", kNamesUtf8, NameProblem::Separator },
        { "..\\evil", kNamesShiftJis, NameProblem::Separator },
        { "\\evil", kNamesShiftJis, NameProblem::Separator },
        { "C:", kNamesShiftJis, NameProblem::Colon },
        { "C:evil", kNamesShiftJis, NameProblem::Colon },
        { "file:stream", kNamesShiftJis, NameProblem::Colon },
        { "bell\x07", kNamesShiftJis, NameProblem::ControlCharacter },
        { "del\x7F", kNamesShiftJis, NameProblem::ControlCharacter },
        { "c1\xC2\x85", kNamesUtf8, NameProblem::ControlCharacter }, // U+0085
        // What Windows refuses in names, on every build.
        { "what?", kNamesShiftJis, NameProblem::ReservedCharacter },
        { "star*", kNamesShiftJis, NameProblem::ReservedCharacter },
        { "a<b", kNamesShiftJis, NameProblem::ReservedCharacter },
        { "a>b", kNamesShiftJis, NameProblem::ReservedCharacter },
        { "pipe|", kNamesShiftJis, NameProblem::ReservedCharacter },
        { "say\"hi", kNamesUtf8, NameProblem::ReservedCharacter },
        { "CON", kNamesShiftJis, NameProblem::DeviceName },
        { "nul.txt", kNamesShiftJis, NameProblem::DeviceName },
        { "nul .txt", kNamesShiftJis, NameProblem::DeviceName },
        { "Com7", kNamesShiftJis, NameProblem::DeviceName },
        { "COM0", kNamesShiftJis, NameProblem::DeviceName },
        { "lpt0.log", kNamesShiftJis, NameProblem::DeviceName },
        { "CONIN$", kNamesShiftJis, NameProblem::DeviceName },
        { "conout$.txt", kNamesShiftJis, NameProblem::DeviceName },
        { "COM\xC2\xB9", kNamesUtf8, NameProblem::DeviceName }, // COM¹
        { "lpt\xC2\xB3.txt", kNamesUtf8, NameProblem::DeviceName }, // lpt³.txt
        { "name.", kNamesShiftJis, NameProblem::TrailingDotOrSpace },
        { "name ", kNamesShiftJis, NameProblem::TrailingDotOrSpace },
        { "broken\x83", kNamesShiftJis, NameProblem::BrokenText },
        { "\xC3\x28", kNamesUtf8, NameProblem::BrokenText },
        // Single bytes code page 932 leaves unassigned: Windows alone would take them.
        { "a\x80", kNamesShiftJis, NameProblem::BrokenText },
        { "a\xA0", kNamesShiftJis, NameProblem::BrokenText },
        { "a\xFD", kNamesShiftJis, NameProblem::BrokenText },
        // The same two bytes are a kanji in code page 932 but a separator after a stray byte in
        // UTF-8, where no byte hides a backslash.
        { "\x95\x5C", kNamesShiftJis, NameProblem::None },
        { "\x95\x5C", kNamesUtf8, NameProblem::Separator },
        { "\x83\x5C\x81\x5B\x83\x58.txt", kNamesShiftJis, NameProblem::None }, // ソース.txt
        // 髙橋 in the NEC-selected IBM rows: it decodes, though it would be written back with
        // other bytes (FB FC 8B B4).
        { "\xEE\xE0\x8B\xB4", kNamesShiftJis, NameProblem::None },
        { "\xB1\xB2", kNamesShiftJis, NameProblem::None }, // half-width ｱｲ
        { "..hidden", kNamesShiftJis, NameProblem::None },
        { "a..b", kNamesShiftJis, NameProblem::None },
        { "CONSOLE", kNamesShiftJis, NameProblem::None },
        { "COM10", kNamesShiftJis, NameProblem::None },
        { "\xE6\x97\xA5\xE6\x9C\xAC", kNamesUtf8, NameProblem::None }, // 日本 in UTF-8
    };
    // clang-format on
    for (const NameCase& c : cases) {
        std::u16string decoded;
        EXPECT_EQ(CheckEntryName(c.bytes, c.codePage, decoded), c.expected)
            << "name \"" << c.bytes << "\" in " << c.codePage;
        EXPECT_EQ(decoded.empty(), c.expected != NameProblem::None) << c.bytes;
    }
}

/// `count` copies of `unit`.
std::string Repeated(const std::string& unit, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += unit;
    return text;
}

// A name is as long as the longer of its two forms on disk: UTF-16 units on Windows, bytes of
// UTF-8 on Linux, each holding 255. The archive's own bytes do not count: 表 ("\x95\x5C") is two
// bytes in code page 932 and three in UTF-8, half-width ｱ ("\xB1") one and three.
TEST(EntryNameCheckTest, NamesPastWhatFileSystemsHoldAreTooLong)
{
    struct LengthCase {
        std::string bytes;
        unsigned codePage;
        NameProblem expected;
    };
    const LengthCase cases[] = {
        { std::string(255, 'a'), kNamesShiftJis, NameProblem::None },
        { std::string(256, 'a'), kNamesShiftJis, NameProblem::TooLong },
        { std::string(1000, 'a'), kNamesUtf8, NameProblem::TooLong },
        { Repeated("\x95\x5C", 85), kNamesShiftJis, NameProblem::None }, // 255 bytes of UTF-8
        { Repeated("\x95\x5C", 86), kNamesShiftJis, NameProblem::TooLong }, // 258
        { Repeated("\xB1", 85), kNamesShiftJis, NameProblem::None },
        { Repeated("\xB1", 86), kNamesShiftJis, NameProblem::TooLong },
        { Repeated("\xC3\xA9", 127) + "a", kNamesUtf8, NameProblem::None }, // é: 255 bytes
        { Repeated("\xC3\xA9", 128), kNamesUtf8, NameProblem::TooLong },
        { Repeated("\xF0\x9F\x98\x80", 63) + "abc", kNamesUtf8, NameProblem::None }, // 😀: two units, four bytes
        { Repeated("\xF0\x9F\x98\x80", 64), kNamesUtf8, NameProblem::TooLong },
    };
    for (const LengthCase& c : cases) {
        std::u16string decoded;
        EXPECT_EQ(CheckEntryName(c.bytes, c.codePage, decoded), c.expected)
            << c.bytes.size() << " bytes in " << c.codePage;
    }
}

TEST(EntryNameCheckTest, PathLengthIsCountedInBytesOfUtf8)
{
    EXPECT_EQ(Utf8Length(u""), 0u);
    EXPECT_EQ(Utf8Length(u"a/\u00E9/\u8868/\U0001F600"), 13u); // 1+1+2+1+3+1+4
    EXPECT_EQ(Utf8Length(std::u16string(1, char16_t { 0xD83D })), 3u); // an unpaired surrogate
    EXPECT_TRUE(PathFitsSystems(std::u16string(kMaxPathBytes, u'a')));
    EXPECT_FALSE(PathFitsSystems(std::u16string(kMaxPathBytes + 1, u'a')));
    EXPECT_FALSE(PathFitsSystems(std::u16string(kMaxPathBytes / 3 + 1, u'\u8868')));
}

TEST(EntryNameCheckTest, DecodedNameIsGiven)
{
    std::u16string decoded;
    ASSERT_EQ(CheckEntryName("\x95\x5C.dat", kNamesShiftJis, decoded), NameProblem::None);
    EXPECT_EQ(decoded, u"\u8868.dat");
    ASSERT_EQ(CheckEntryName("\xEE\xE0\x8B\xB4", kNamesShiftJis, decoded), NameProblem::None);
    EXPECT_EQ(decoded, u"\u9AD9\u6A4B");
}

// Windows file systems compare names through one upper-case table, unit by unit: names equal
// under it are one file there.
TEST(EntryNameCheckTest, CaseFoldingMatchesWindowsFileNames)
{
    struct Pair {
        std::u16string a;
        std::u16string b;
        bool same;
    };
    const Pair pairs[] = {
        { u"readme.TXT", u"README.txt", true },
        { u"\u0391.txt", u"\u03B1.txt", true }, // Greek Α and α
        { u"\uFF21", u"\uFF41", true }, // full-width Ａ and ａ
        { u"\u00C9t\u00C9", u"\u00E9t\u00E9", true }, // ÉtÉ and été
        { u"\u0100", u"\u0101", true }, // Ā and ā, of a run where the cases alternate
        { u"\u0416", u"\u0436", true }, // Cyrillic Ж and ж
        { u"stra\u00DFe", u"STRASSE", false }, // ß has no one-unit upper case
        { u"\u30A2", u"\u30FC", false }, // katakana has no case
        { u"a", u"b", false },
    };
    for (const Pair& pair : pairs)
        EXPECT_EQ(FoldNameCase(pair.a) == FoldNameCase(pair.b), pair.same);
    EXPECT_EQ(UpcaseUnit(u'z'), u'Z');
    EXPECT_EQ(UpcaseUnit(u'Z'), u'Z');
    EXPECT_EQ(UpcaseUnit(char16_t { 0xD83D }), char16_t { 0xD83D }); // surrogates stay
}

TEST(EntryNameCheckTest, DisplayEscapesWhatATerminalWouldMisread)
{
    EXPECT_EQ(DisplayEntryName("\x95\x5C.dat", kNamesShiftJis), u"\u8868.dat");
    EXPECT_EQ(DisplayEntryName("bell\x07", kNamesShiftJis), u"bell\\x07");
    EXPECT_EQ(DisplayEntryName("say\"", kNamesShiftJis), u"say\\x22");
    // Bytes that are not text: ASCII stays, the rest is shown as numbers.
    EXPECT_EQ(DisplayEntryName("a\x83", kNamesShiftJis), u"a\\x83");
    EXPECT_EQ(DisplayEntryName("\xC3\x28", kNamesUtf8), u"\\xC3(");
}

} // namespace
} // namespace extraction
