// The command line a publisher's launcher gives the patcher, and the exit codes it reads back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line_options.h"

namespace patcher::test {
namespace {

// Each case pairs the arguments with whether ParseCommandLine accepts them and what it must leave
// behind. `silent` and `bad` are checked whatever the result; help, folder and log path are
// checked only when the line is accepted.
struct ParseCase {
    const char* name;
    std::vector<std::u16string> arguments;
    bool accepted;
    bool silent;
    bool help;
    std::u16string folder;
    std::u16string logPath;
    std::u16string bad; ///< the argument named as not understood
};

class ParseCommandLineTest : public ::testing::TestWithParam<ParseCase> { };

TEST_P(ParseCommandLineTest, ReadsTheOptions)
{
    const ParseCase& c = GetParam();
    CommandLineOptions options;
    // This starts non-empty, so an accepted line must clear it to match the empty expectation. A
    // parser that left it untouched would fail every accepted case.
    std::u16string bad = u"left from before";
    EXPECT_EQ(ParseCommandLine(c.arguments, options, bad), c.accepted);
    // This is compared even on refusal. In "SilentStaysSilentWhenRefused" the refused "/bogus" is
    // named, yet the later "/silent" still takes effect, so parsing goes on past a refused
    // argument.
    EXPECT_EQ(options.silent, c.silent);
    EXPECT_TRUE(bad == c.bad);
    // Refused cases put empty strings in these fields without requiring anything of them, so those
    // fields are only compared for accepted lines.
    if (c.accepted) {
        EXPECT_EQ(options.help, c.help);
        EXPECT_TRUE(options.folder == c.folder);
        EXPECT_TRUE(options.logPath == c.logPath);
    }
}

// Accepted: option names in any case, after "/" or "-"; folders that are absolute with a drive and
// separator, or network paths; and logs, which may be relative. Refused: a folder that is empty,
// relative, rooted on the current drive or drive-relative like "C:Velmora". Also refused: a
// repeated option, where the repeat is the one named, and a name with a tail like "/silently".
const ParseCase kParseCases[] = {
    { "Nothing", {}, true, false, false, u"", u"", u"" },
    { "Silent", { u"/silent" }, true, true, false, u"", u"", u"" },
    { "AnyCaseAndDash", { u"-SILENT", u"/Dir=D:\\Velmora" }, true, true, false, u"D:\\Velmora", u"", u"" },
    { "FolderWithSpaces", { u"/dir=C:\\Program Files (x86)\\Velmora\\" }, true, false, false,
        u"C:\\Program Files (x86)\\Velmora\\", u"", u"" },
    { "NetworkFolder", { u"/dir=\\\\nas\\games\\Velmora" }, true, false, false, u"\\\\nas\\games\\Velmora", u"", u"" },
    { "Log", { u"/log=C:\\logs\\patch.log", u"/silent" }, true, true, false, u"", u"C:\\logs\\patch.log", u"" },
    { "RelativeLog", { u"/log=patch.log" }, true, false, false, u"", u"patch.log", u"" },
    { "Help", { u"/?" }, true, false, true, u"", u"", u"" },
    { "JapaneseFolder", { u"/dir=C:\\ゲーム\\表" }, true, false, false, u"C:\\ゲーム\\表", u"", u"" },
    // Refused: the launcher learns of its mistake instead of a run somewhere unintended.
    { "UnknownOption", { u"/quiet" }, false, false, false, u"", u"", u"/quiet" },
    { "BareWord", { u"C:\\Velmora" }, false, false, false, u"", u"", u"C:\\Velmora" },
    { "SilentStaysSilentWhenRefused", { u"/bogus", u"/silent" }, false, true, false, u"", u"", u"/bogus" },
    { "EmptyFolder", { u"/dir=" }, false, false, false, u"", u"", u"/dir=" },
    { "RelativeFolder", { u"/dir=Velmora" }, false, false, false, u"", u"", u"/dir=Velmora" },
    { "FolderOnTheCurrentDrive", { u"/dir=\\Games\\Velmora" }, false, false, false, u"", u"",
        u"/dir=\\Games\\Velmora" },
    { "DriveWithoutSeparator", { u"/dir=C:Velmora" }, false, false, false, u"", u"", u"/dir=C:Velmora" },
    { "FolderTwice", { u"/dir=C:\\a", u"/dir=C:\\b" }, false, false, false, u"", u"", u"/dir=C:\\b" },
    { "EmptyLog", { u"/log=" }, false, false, false, u"", u"", u"/log=" },
    { "SilentTwice", { u"/silent", u"/silent" }, false, true, false, u"", u"", u"/silent" },
    { "OptionNameWithTail", { u"/silently" }, false, false, false, u"", u"", u"/silently" },
    { "DirWithoutEquals", { u"/dir" }, false, false, false, u"", u"", u"/dir" },
};

// Each case's name becomes its test name, so every name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Cases, ParseCommandLineTest, ::testing::ValuesIn(kParseCases),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ExitCodeOf, EachOutcomeHasItsCode)
{
    using extraction::ProblemKind;
    struct Case {
        PatchOutcome outcome;
        ProblemKind kind;
        int code;
    };
    // The codes are 0 applied, 1 not installed, 2 missing or damaged patch data, 3 any other
    // failure including another run in progress, and 4 stopped. For Failed, the problem kind picks
    // between 2 and 3.
    const Case cases[] = {
        { PatchOutcome::Applied, ProblemKind::Other, 0 },
        { PatchOutcome::NotInstalled, ProblemKind::Other, 1 },
        { PatchOutcome::NoPatchData, ProblemKind::Other, 2 },
        // A damaged entry is found by the check pass, after the archive opened: still bad data.
        { PatchOutcome::Failed, ProblemKind::DamagedData, 2 },
        { PatchOutcome::Failed, ProblemKind::InUse, 3 },
        { PatchOutcome::Failed, ProblemKind::NoSpace, 3 },
        { PatchOutcome::Failed, ProblemKind::Other, 3 },
        { PatchOutcome::AnotherRunRunning, ProblemKind::Other, 3 },
        { PatchOutcome::Stopped, ProblemKind::Stopped, 4 },
    };
    // The streamed outcome description names the row that failed.
    for (const Case& c : cases)
        EXPECT_EQ(ExitCodeOf(c.outcome, c.kind), c.code) << DescribePatchOutcome(c.outcome);
}

} // namespace
} // namespace patcher::test
