/*
 * Checks EWideString, a heap-held char16_t string. It covers the capacities chosen by its
 * constructors, assignments and appends, its unsigned comparison and its run-time class identity.
 * It also covers conversion from Shift_JIS and back, and what happens when the heap gives no
 * block. Each result is read through GetText and GetLength. ExpectOwnedBlock checks that the text
 * sits in a heap block big enough for its capacity plus a terminator. The Shift_JIS tests run
 * under a fixture for that code page, and the last test under one where every new region fails.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "npl/heap/heap.h"
#include "npl/platform/code_page.h"
#include "npl/platform/pages.h"
#include "npl/text/string.h"
#include "npl/text/wide_string.h"
#include "tests/support/exhausted_heap.h"
#include "tests/support/shift_jis_code_page.h"

namespace {

// Shift_JIS texts whose trail bytes are 0x5C, the backslash.
const char kHyouji[] = "\x95\x5C\x8E\xA6"; // 表示
const char kSoNou[] = "\x83\x5C\x94\x5C"; // ソ能
const char16_t kHyoujiWide[] = u"\u8868\u793A";
const char16_t kSoNouWide[] = u"\u30BD\u80FD";

// Compare may return any magnitude, so each result is reduced to -1, 0 or 1 before checking.
int Sign(int value) { return (value > 0) - (value < 0); }

// Builds from the pointer and the length, so the check covers exactly GetLength units and does not
// depend on the terminator.
std::u16string Text(const EWideString& s) { return std::u16string(s.GetText(), s.GetLength()); }

// Each unit takes two bytes and the terminator one more unit, so a capacity of 5 needs a block of
// at least 12 bytes.
void ExpectOwnedBlock(const EWideString& s)
{
    // ASSERT leaves the helper at once, so no block is read when there is none.
    ASSERT_TRUE(s.HasBuffer());
    ASSERT_NE(s.GetCapacity(), 0u);
    const std::uint32_t bytes = nplHeapGetLength(nullptr, s.GetText());
    EXPECT_NE(bytes, 0xFFFFFFFFu);
    EXPECT_GE(bytes, (s.GetCapacity() + 1) * 2);
    EXPECT_EQ(s.GetText()[s.GetLength()], u'\0');
}

void ExpectNoBuffer(const EWideString& s)
{
    EXPECT_FALSE(s.HasBuffer());
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_EQ(s.GetCapacity(), 0u);
    EXPECT_EQ(s.GetText()[0], u'\0');
}

class EWideStringShiftJisTest : public ShiftJisCodePageTest { };

TEST(EWideStringTest, ConstructionCopyAndAssignmentSizes)
{
    const EWideString abc(u"abc");
    EXPECT_EQ(Text(abc), u"abc");
    EXPECT_EQ(abc.GetCapacity(), 5u); // 3 + 3 / 2 + 1
    ExpectOwnedBlock(abc);

    const EWideString copy(abc);
    EXPECT_EQ(Text(copy), u"abc");
    // A copy sizes its block to the source's length alone, 3 here, not the 5 that the text
    // constructor chose.
    EXPECT_EQ(copy.GetCapacity(), 3u);
    ExpectOwnedBlock(copy);

    const EWideString noBuffer;
    ExpectNoBuffer(noBuffer);
    ExpectNoBuffer(EWideString(static_cast<const char16_t*>(nullptr)));
    const EWideString copyOfNothing(noBuffer);
    // Copying a string that has no buffer still allocates: a block of capacity 1 that holds just
    // the terminator.
    EXPECT_EQ(copyOfNothing.GetCapacity(), 1u);
    ExpectOwnedBlock(copyOfNothing);

    EWideString s;
    s = abc;
    EXPECT_EQ(Text(s), u"abc");
    EXPECT_EQ(s.GetCapacity(), 4u); // source length + 1
    s = u"abcdef";
    // 6 + 6 / 2 + 1: assigning a text grows the block the same way the text constructor sizes it.
    EXPECT_EQ(s.GetCapacity(), 10u);
    const char16_t* const block = s.GetText();
    s = noBuffer; // empty source: the block stays, emptied
    EXPECT_EQ(s.GetText(), block);
    EXPECT_EQ(s.GetLength(), 0u);
    s = static_cast<const char16_t*>(nullptr); // empty already: nothing happens
    EXPECT_EQ(s.GetText(), block);
    // A null text on a non-empty string drops its block, unlike the assignments above, which keep
    // it.
    s = u"xy";
    s = static_cast<const char16_t*>(nullptr);
    ExpectNoBuffer(s);
}

TEST(EWideStringTest, AppendGrowsByHalfOfTheNewLength)
{
    EWideString s(u"ab"); // capacity 4
    s += u'c'; // 3 < 4
    EXPECT_EQ(s.GetCapacity(), 4u);
    s += u'd'; // 4 >= 4: 4 + 2 + 1
    EXPECT_EQ(s.GetCapacity(), 7u);
    // The string appends itself: 8 >= 7, so the capacity becomes 8 + 4 + 1 = 13. The text is still
    // read correctly although it lives in the block being grown.
    s += s.GetText();
    EXPECT_EQ(Text(s), u"abcdabcd");
    EXPECT_EQ(s.GetCapacity(), 13u);
    ExpectOwnedBlock(s);
}

TEST(EWideStringTest, CompareTakesUnitsAsUnsigned)
{
    const EWideString abc(u"abc");
    const EWideString fullWidth(u"\uFF21"); // Ａ, far above ASCII as an unsigned unit
    const EWideString noBuffer;
    struct Case {
        const EWideString* string;
        const char16_t* text;
        int sign;
    };
    // Null and the empty text both equal a string with no buffer, and any non-empty string is
    // greater than null.
    const Case cases[] = {
        { &noBuffer, nullptr, 0 }, { &noBuffer, u"", 0 }, { &noBuffer, u"a", -1 }, { &abc, nullptr, 1 },
        { &abc, u"abc", 0 }, { &abc, u"abd", -1 }, { &abc, u"ab", 1 }, { &abc, u"abcd", -1 }, { &abc, u"ABC", 1 },
        { &fullWidth, u"a", 1 }, { &abc, u"\uFF21", -1 },
        { &abc, u"\xD800", -1 }, // a lone surrogate is still just a unit
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sign(c.string->Compare(c.text)), c.sign);
}

TEST(EWideStringTest, IdentityIsItsOwn)
{
    EWideString s(u"x");
    EXPECT_STREQ(s.GetClassName(), "EWideString");
    // IsKindOf answers 0 for EString, so EWideString does not report EString as a base, and
    // DynamicCast to EString gives null.
    EXPECT_EQ(s.IsKindOf("EWideString"), 1);
    EXPECT_EQ(s.IsKindOf("EString"), 0);
    EXPECT_EQ(s.DynamicCast(EWideString::ClassName), &s);
    EXPECT_EQ(s.DynamicCast(EString::ClassName), nullptr);
}

TEST_F(EWideStringShiftJisTest, ConvertsFromShiftJis)
{
    struct Case {
        const char* text;
        int count;
        std::u16string expected;
        std::uint32_t capacity;
    };
    // The expected capacities are twice the converted length, or 1 for an empty text: kHyouji
    // gives 2 units and capacity 4, the path case 4 units and capacity 8.
    const Case cases[] = {
        { kHyouji, -1, kHyoujiWide, 4 }, // the terminator is not part of the length
        { kHyouji, 4, kHyoujiWide, 4 },
        { kHyouji, 2, u"\u8868", 2 },
        { kSoNou, -1, kSoNouWide, 4 },
        { "C:\\\x95\x5C\\", -1, u"C:\\\u8868\\", 8 },
        { "", -1, u"", 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const EWideString s(c.text, c.count);
        EXPECT_EQ(Text(s), c.expected);
        EXPECT_EQ(s.GetCapacity(), c.capacity);
        ExpectOwnedBlock(s);
    }
    // A null text gives no buffer, whatever count comes with it.
    ExpectNoBuffer(EWideString(static_cast<const char*>(nullptr), -1));
    ExpectNoBuffer(EWideString(static_cast<const char*>(nullptr), 4));
}

TEST_F(EWideStringShiftJisTest, AssignsFromShiftJis)
{
    EWideString s(u"old text");
    s = kSoNou;
    EXPECT_EQ(Text(s), kSoNouWide);
    EXPECT_EQ(s.GetCapacity(), 4u); // 2 + 1 + 1
    ExpectOwnedBlock(s);

    // A null UTF-16 text drops the block, but a null narrow text leaves one.
    s = static_cast<const char*>(nullptr); // an empty text in a block of capacity 1
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_EQ(s.GetCapacity(), 1u);
    ExpectOwnedBlock(s);
}

TEST_F(EWideStringShiftJisTest, RoundTripKeepsBackslashTrailBytes)
{
    // Both characters have 0x5C trail bytes, so a bytewise search for backslashes would split
    // them.
    const std::string path = std::string("C:\\") + kHyouji + "\\" + kSoNou + "\\file.txt";
    const EWideString wide(path.c_str(), -1);
    EXPECT_EQ(Text(wide), std::u16string(u"C:\\") + kHyoujiWide + u"\\" + kSoNouWide + u"\\file.txt");
    // Converting back with a count of -1 reads the wide text up to its terminator, and the bytes
    // must match the original path exactly.
    const EString back(wide.GetText(), -1);
    EXPECT_EQ(std::string(back.GetText(), back.GetLength()), path);
    // The directory must end at the last real separator and keep both double-byte characters
    // whole.
    EXPECT_EQ(std::string(back.GetFileDirectory().GetText()), std::string("C:\\") + kHyouji + "\\" + kSoNou + "\\");
}

class EWideStringExhaustedHeapTest : public ExhaustedHeapTest { };

// 100 KB of text needs a region of its own, which the heap cannot get.
TEST_F(EWideStringExhaustedHeapTest, StopsWithoutWritingWhenNoBlockComes)
{
    const std::string narrow(100 * 1024, 'x');
    const std::u16string wide(100 * 1024, u'x');
    EWideString s(u"abc");
    // Built before Exhaust, so a 100K-unit source is at hand for the copy and the assignment
    // below.
    const EWideString big(wide.c_str());
    ASSERT_EQ(big.GetLength(), wide.size());

    Exhaust();
    ExpectNoBuffer(EWideString(wide.c_str()));
    ExpectNoBuffer(EWideString(narrow.c_str(), -1));
    ExpectNoBuffer(EWideString(big));
    // A failed Append returns false and leaves the old text and its block untouched.
    EXPECT_FALSE(s.Append(wide.c_str()));
    EXPECT_EQ(Text(s), u"abc");
    ExpectOwnedBlock(s);

    // A failed assignment leaves no buffer at all rather than the old text.
    EWideString t(u"abc");
    t = narrow.c_str();
    ExpectNoBuffer(t);
    EWideString u(u"abc");
    u = big;
    ExpectNoBuffer(u);
    // Every failure above must leave the heap's chain of blocks consistent.
    EXPECT_EQ(nplVerifyHeapChain(nullptr), 0);
}

} // namespace
