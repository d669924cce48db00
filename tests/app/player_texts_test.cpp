// What the player reads: every text is checked in the characters the player sees (decoded from
// code page 932, as the system shows it), so that a wrong byte in an escape is caught.
#include <gtest/gtest.h>

#include <string>

#include "app/player_texts.h"
#include "npl/platform/text_encoding.h"

namespace patcher::test {
namespace {

using extraction::ExtractionProblem;
using extraction::ProblemKind;

std::u16string Shown(const std::string& text932)
{
    std::u16string shown;
    EXPECT_TRUE(npl::platform::DecodeCodePage(932, text932.data(), text932.size(), shown)) << text932;
    return shown;
}

std::string Utf8(const std::u16string& text)
{
    std::string out;
    EXPECT_TRUE(npl::platform::EncodeCodePage(65001, text.data(), text.size(), out));
    return out;
}

// The outcome texts the player has always read stay as they were, word for word.
TEST(PlayerTexts, OutcomeTextsReadAsWritten)
{
    struct Case {
        const char* text;
        const char16_t* shown;
    };
    const Case cases[] = {
        { kNotInstalledText, u"Velmoraはインストールされていません。" },
        { kNoPatchDataText, u"パッチデータが見つかりません。" },
        { kPatchFailedText, u"パッチ適用中にエラーが発生しました。" },
        { kPatchAppliedText, u"パッチを適用しました。" },
        { kAnotherPatchRunningText, u"別のパッチを適用中です。終わってから、もう一度お試しください。" },
        { kPatchStoppedText, u"パッチの適用を中止しました。ゲームのファイルは変更されていません。" },
        { kStopQuestionText, u"パッチの適用を中止しますか？" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(Shown(c.text)), Utf8(c.shown));
}

// Each kind has its own text, naming what the player can do; the unknown kind points to the log.
TEST(PlayerTexts, EachKindSaysWhatToDo)
{
    struct Case {
        ProblemKind kind;
        const char16_t* advice;
    };
    const Case cases[] = {
        { ProblemKind::InUse, u"ゲームとランチャーを終了してから、もう一度「開始」を押してください。" },
        { ProblemKind::ReadOnly, u"「読み取り専用」を外してから" },
        { ProblemKind::NoSpace, u"不要なファイルを削除してから" },
        { ProblemKind::AccessDenied, u"「管理者として実行」" },
        { ProblemKind::DamagedData, u"パッチをもう一度ダウンロードしてください。" },
        { ProblemKind::MissingFolder, u"ゲームを修復するか、インストールし直して" },
        { ProblemKind::Other, u"原因はログに記録されています。" },
    };
    std::u16string seen;
    for (const Case& c : cases) {
        const std::u16string text = Shown(KindText(c.kind));
        EXPECT_NE(text.find(c.advice), std::u16string::npos) << Utf8(text);
        EXPECT_NE(text, seen) << "two kinds share a text";
        seen = text;
    }
}

// A shortage found before writing says on which drive and how many megabytes more, rounded up.
TEST(PlayerTexts, NoSpaceNamesTheDriveAndTheMegabytesNeeded)
{
    constexpr std::uint64_t kMiB = 1024 * 1024;
    struct Case {
        const char* name;
        std::uint64_t needed;
        std::uint64_t available;
        const char16_t* folder;
        const char16_t* expected; ///< a part of the text; null: the general text
    };
    const Case cases[] = {
        { "ExactMegabytes", 300 * kMiB, 100 * kMiB, u"C:\\Games\\Velmora\\", u"ドライブ C: に、あと 200 MB の空き" },
        { "ByteOverRoundsUp", 100 * kMiB + 1, 100 * kMiB, u"D:\\Velmora", u"ドライブ D: に、あと 1 MB の空き" },
        { "NothingFree", 5 * kMiB - 10, 0, u"E:\\V\\", u"あと 5 MB の空き" },
        { "NetworkShare", 2 * kMiB, kMiB, u"\\\\server\\games\\Velmora\\",
            u"\\\\server\\games\\Velmora\\ に、あと 1 MB" },
        // Found only while writing: no numbers to give.
        { "UnknownAmounts", 0, 0, u"C:\\Velmora\\", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExtractionProblem problem;
        problem.kind = ProblemKind::NoSpace;
        problem.bytesNeeded = c.needed;
        problem.bytesAvailable = c.available;
        const std::u16string text = Shown(CauseText(problem, c.folder));
        if (c.expected == nullptr)
            EXPECT_EQ(text, Shown(KindText(ProblemKind::NoSpace)));
        else
            EXPECT_NE(text.find(c.expected), std::u16string::npos) << Utf8(text);
    }
}

// The box: the old sentence first, then the file as a Windows path below the install folder,
// the cause, and where the log is.
TEST(PlayerTexts, FailureMessageLayout)
{
    ExtractionProblem problem;
    problem.path = u"表示/settings.ini";
    problem.kind = ProblemKind::InUse;
    const std::u16string text
        = Shown(FailureMessage(problem, u"C:\\Velmora\\", u"C:\\Users\\p\\AppData\\Local\\Temp\\VelmoraPatch.log"));
    const std::u16string expected = u"パッチ適用中にエラーが発生しました。\n\nファイル: 表示\\settings.ini\n"
        + Shown(KindText(ProblemKind::InUse)) + u"\n\nログ: C:\\Users\\p\\AppData\\Local\\Temp\\VelmoraPatch.log";
    EXPECT_EQ(Utf8(text), Utf8(expected));

    // A problem of the whole folder names no file; without a log, no log line.
    problem.path.clear();
    problem.kind = ProblemKind::MissingFolder;
    EXPECT_EQ(Utf8(Shown(FailureMessage(problem, u"C:\\Velmora\\", u""))),
        Utf8(u"パッチ適用中にエラーが発生しました。\n\n" + Shown(KindText(ProblemKind::MissingFolder))));
}

// A name the code page cannot hold is still shown, with '?' where a character is missing, and
// a character outside the basic plane takes one '?', not two.
TEST(PlayerTexts, NamesOutsideTheCodePage)
{
    EXPECT_EQ(ToCodePage932(u"Velmoré/a.txt"), "Velmor?/a.txt");
    EXPECT_EQ(ToCodePage932(u"x\U0001F600y"), "x?y");
    EXPECT_EQ(ToCodePage932(u"\xD800z"), "?z");
    EXPECT_EQ(ToCodePage932(u"表"), "\x95\x5c");
}

} // namespace
} // namespace patcher::test
