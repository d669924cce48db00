#if defined(_WIN32)
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "npl/platform/pages.h"
#include "npl/platform/process.h"
#include "npl/platform/text_encoding.h"
#include "npl/runtime/crash_report.h"
#include "tests/support/emulation.h"
#include "tests/support/temp_folder.h"

using namespace npl::platform;

namespace {

// Why the tests that read the process's own memory skip under qemu-i386: the crash report reads
// the code, stack and data around a fault through the kernel (process_vm_readv), and the
// emulator hands that call on with the 32-bit program's addresses, which are not where its memory
// lies in the host process. Only a real 32-bit machine (or the 64-bit builds) can show them.
constexpr const char* kOwnMemoryUnreadableUnderEmulation
    = "under emulation the kernel cannot read the program's own memory at its addresses";

// The UTF-8 text in code page 932, converted by the platform rather than taken from the
// library's own byte strings.
std::string Sjis(const std::string& utf8)
{
    std::u16string wide;
    std::string bytes;
    EXPECT_TRUE(DecodeCodePage(65001, utf8.data(), utf8.size(), wide));
    EXPECT_TRUE(EncodeCodePage(932, wide.data(), wide.size(), bytes));
    return bytes;
}

struct Question {
    std::string caption;
    std::string text;
    ReportButtons buttons;
};

class ScriptedDialogs final : public CrashReportDialogs {
public:
    std::deque<int> answers;
    std::vector<Question> asked;
    std::string logPath; ///< empty: the save dialog is cancelled
    int logChoices = 0;

    int Ask(const char* caption, const char* text, ReportButtons buttons) override
    {
        asked.push_back({ caption, text, buttons });
        if (answers.empty())
            return kAnswerNo;
        int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    bool ChooseLogFile(char* path, std::uint32_t capacity) override
    {
        ++logChoices;
        if (logPath.empty() || logPath.size() >= capacity)
            return false;
        std::memcpy(path, logPath.c_str(), logPath.size() + 1);
        return true;
    }
};

class CrashReport : public ::testing::Test {
protected:
    void SetUp() override { SetCrashReportDialogs(&dialogs_); }
    void TearDown() override { SetCrashReportDialogs(nullptr); }

    // A fault record at an address no other test uses, so that the process-wide retry state
    // starts afresh.
    static FaultRecord Fault(std::uint32_t code)
    {
        static std::uint64_t nextAddress = 0x5000000;
        nextAddress += 0x100;
        FaultRecord record {};
        record.code = code;
        record.address = nextAddress;
        record.registers.ip = nextAddress;
        record.registers.cs = 0x1B;
        return record;
    }
    // Runs the filter on `record` until it asks something; returns the number of silent retries
    // before, and keeps the result of the call that asked.
    int RetriesBeforeReport(FaultRecord record)
    {
        std::size_t asked = dialogs_.asked.size();
        for (int retries = 0; retries < 100; ++retries) {
            lastResult_ = ExceptionReportFilter(&record);
            if (dialogs_.asked.size() != asked)
                return retries;
            EXPECT_EQ(lastResult_, kFaultContinueExecution);
        }
        return -1;
    }

    ScriptedDialogs dialogs_;
    int lastResult_ = 0;
};

const std::string kCaption = Sjis("◆　例外エラー情報　◆");

TEST_F(CrashReport, SingleStepClearsTheTrapFlagSilently)
{
    FaultRecord record = Fault(FaultSingleStep);
    record.registers.flags = 0x346;
    EXPECT_EQ(ExceptionReportFilter(&record), kFaultContinueExecution);
    EXPECT_EQ(record.registers.flags, 0x246u);
    EXPECT_TRUE(dialogs_.asked.empty());
}

TEST_F(CrashReport, BreakpointStepsOverItsByteOnlyWhenTheUserContinues)
{
    if (npl::test::RunningUnderEmulation())
        GTEST_SKIP() << kOwnMemoryUnreadableUnderEmulation;
    static const unsigned char code[] = { 0x90, 0xCC, 0x90 };
    struct Case {
        int answer;
        std::size_t at;
        int expectedResult;
        std::size_t expectedAt;
    };
    const Case cases[] = {
        { kAnswerYes, 1, kFaultContinueExecution, 2 }, // on the 0xCC byte: step over it
        { kAnswerYes, 0, kFaultContinueExecution, 0 }, // another instruction stays
        { kAnswerNo, 1, kFaultContinueSearch, 1 },
    };
    for (const Case& c : cases) {
        FaultRecord record = Fault(FaultBreakpoint);
        record.registers.ip = reinterpret_cast<std::uintptr_t>(code + c.at);
        record.address = 0x00401234;
        dialogs_.answers = { c.answer };
        dialogs_.asked.clear();
        EXPECT_EQ(ExceptionReportFilter(&record), c.expectedResult);
        EXPECT_EQ(record.registers.ip, reinterpret_cast<std::uintptr_t>(code + c.expectedAt));
        ASSERT_EQ(dialogs_.asked.size(), 1u);
        EXPECT_EQ(dialogs_.asked[0].caption, kCaption);
        EXPECT_EQ(
            dialogs_.asked[0].text, Sjis("ブレークポイント例外が 00401234H で発生しました。\n処理を続行しますか？"));
        EXPECT_EQ(dialogs_.asked[0].buttons, ReportButtons::YesNo);
    }
}

TEST_F(CrashReport, PersistingFaultIsRetriedNineTimesThenEightAfterEachReport)
{
    FaultRecord record = Fault(FaultAccessViolation);
    dialogs_.answers = { kAnswerNo, kAnswerNo };
    EXPECT_EQ(RetriesBeforeReport(record), 9);
    EXPECT_EQ(lastResult_, kFaultContinueExecution) << "No: continue without a log";
    EXPECT_EQ(RetriesBeforeReport(record), 8);
    ASSERT_EQ(dialogs_.asked.size(), 2u);
    EXPECT_EQ(dialogs_.asked[0].buttons, ReportButtons::YesNoCancel);
    EXPECT_EQ(dialogs_.asked[0].caption, kCaption);
}

TEST_F(CrashReport, ReportBoxNamesTheExceptionAndWhereItHappened)
{
    struct Case {
        std::uint32_t code;
        const char* name;
    };
    const Case cases[] = {
        { FaultAccessViolation, "ページアクセス例外" },
        { FaultIntegerDivideByZero, "ゼロ除算例外" },
        { FaultFloatStackCheck, "FPU スタックチェック例外" },
        { FaultGuardPage, "保護ページ例外" },
        { 0xE06D7363, "無効例外" }, // not in the table
        // Also retried first: an in-page error that persists would otherwise fault for ever.
        { FaultInPageError, "ページ例外" },
    };
    for (const Case& c : cases) {
        FaultRecord record = Fault(c.code);
        record.registers.ip = 0x7F0012345678; // the box shows the low 32 bits
        dialogs_.asked.clear();
        EXPECT_EQ(RetriesBeforeReport(record), 9) << c.name;
        ASSERT_EQ(dialogs_.asked.size(), 1u);
        EXPECT_EQ(dialogs_.asked[0].text,
            Sjis(std::string("▼ プログラム実行中に以下の例外エラーが発生しました。\n    ") + c.name
                + "\n    CS:EIP = 001B:12345678\n\n詳細をログファイルに保存しますか？\n\n"
                  "※このログファイルをプログラム開発者に送ると何らかの修正情報が得られるかもしれません。\n\n"
                  "≫ログを保存して実行を継続する場合には「はい」を、\n"
                  "≫ログを保存せずに実行を継続する場合には「いいえ」を、\n"
                  "≫ログを保存せずに終了する場合には「キャンセル」を選択してください。"));
    }
}

TEST_F(CrashReport, TwoAlternatingFaultsAreRetriedEachTime)
{
    FaultRecord first = Fault(FaultAccessViolation);
    FaultRecord second = Fault(FaultAccessViolation);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(ExceptionReportFilter(&first), kFaultContinueExecution);
        EXPECT_EQ(ExceptionReportFilter(&second), kFaultContinueExecution);
    }
    EXPECT_TRUE(dialogs_.asked.empty());
}

TEST_F(CrashReport, SavingEndsWhenNoLogFileCanBeHad)
{
    npl::test::TempFolder folder;
    struct Case {
        std::string path;
        int expectedResult;
    };
    const Case cases[] = {
        { "", kFaultContinueSearch }, // the save dialog cancelled
        { folder.Narrow("missing/crash.log"), kFaultContinueSearch }, // the file cannot be created
    };
    for (const Case& c : cases) {
        dialogs_.logPath = c.path;
        dialogs_.answers = { kAnswerYes };
        dialogs_.asked.clear();
        FaultRecord record = Fault(FaultAccessViolation);
        for (int i = 0; i < 9; ++i)
            ASSERT_EQ(ExceptionReportFilter(&record), kFaultContinueExecution);
        EXPECT_EQ(ExceptionReportFilter(&record), c.expectedResult);
        EXPECT_EQ(dialogs_.asked.size(), 1u) << "no message about the filter's own failure";
    }
}

TEST_F(CrashReport, SavedLogIsFollowedByTheContinueQuestion)
{
    npl::test::TempFolder folder;
    for (int answer : { kAnswerYes, kAnswerNo }) {
        dialogs_.logPath = folder.Narrow("crash.log");
        dialogs_.answers = { kAnswerYes, answer };
        dialogs_.asked.clear();
        FaultRecord record = Fault(FaultAccessViolation);
        EXPECT_EQ(RetriesBeforeReport(record), 9);
        EXPECT_EQ(lastResult_, answer == kAnswerYes ? kFaultContinueExecution : kFaultContinueSearch);
        ASSERT_EQ(dialogs_.asked.size(), 2u);
        EXPECT_EQ(dialogs_.asked[1].text, Sjis("ログファイルを保存しました。\n処理を続行しますか？"));
        EXPECT_EQ(dialogs_.asked[1].buttons, ReportButtons::YesNo);
        std::string log = npl::test::ReadWholeFile(folder.Path() / "crash.log");
        EXPECT_EQ(log.rfind(Sjis("モジュール："), 0), 0u) << log.substr(0, 40);
    }
}

// The log, collected in memory with each Write kept apart.
class CollectedLog final : public DumpOutput {
public:
    std::vector<std::string> writes;
    void Write(const void* data, std::uint32_t size) override
    {
        writes.emplace_back(static_cast<const char*>(data), size);
    }
    std::string Text() const
    {
        std::string text;
        for (const std::string& piece : writes)
            text += piece;
        return text;
    }
};

std::string Hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%08" PRIX64, value);
    return text;
}

// One dump line as the log shows it, made from the bytes at `at`.
std::string DumpLine(const std::string& prefix, const unsigned char* at)
{
    std::string line = prefix;
    char hex[4];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", at[i]);
        line += hex;
    }
    line += "    ";
    for (int i = 0; i < 16; ++i)
        line += at[i] < 0x20 ? '.' : static_cast<char>(at[i]);
    return line + " \r\n";
}

// The lines of a whole dump of `length` bytes from `first` bytes before `base`.
std::string Dump(const unsigned char* base, const std::string& label, int first, int end)
{
    std::string text;
    for (int offset = first; offset < end; offset += 16) {
        char labelText[24];
        std::snprintf(labelText, sizeof labelText, "%9s : ", label.c_str());
        std::string prefix = offset == 0 ? labelText : Hex(reinterpret_cast<std::uintptr_t>(base + offset)) + "H : ";
        text += DumpLine(prefix, base + offset);
    }
    return text + "\r\n\r\n";
}

std::uint64_t Address(const void* at) { return reinterpret_cast<std::uintptr_t>(at); }

TEST(CrashLog, HoldsRegistersCodeStackAndDataDumps)
{
    if (npl::test::RunningUnderEmulation())
        GTEST_SKIP() << kOwnMemoryUnreadableUnderEmulation;
    // Every byte value, so that both the control bytes (shown as '.') and the rest appear.
    alignas(16) unsigned char code[1024];
    for (int i = 0; i < 1024; ++i)
        code[i] = static_cast<unsigned char>(i * 7 + 3);
    alignas(16) unsigned char stack[512];
    for (int i = 0; i < 512; ++i)
        stack[i] = static_cast<unsigned char>(255 - i);
    // Holds no addresses in its first eight values, so nothing is followed from it.
    alignas(16) unsigned char data[256] = {};
    for (int i = 64; i < 256; ++i)
        data[i] = static_cast<unsigned char>(i);
    alignas(16) unsigned char target[128];
    std::memset(target, 'T', sizeof target);
    // A page that is gone again: the system refuses to read it.
    void* gone = AllocatePages(65536, PageAccess::ReadWrite);
    ASSERT_NE(gone, nullptr);
    FreePages(gone, 65536);
    unsigned char probe[16];
    ASSERT_FALSE(ReadProcessBytes(Address(gone), probe, sizeof probe));
    // The values stored where ECX points: an address, a number, an unreadable address.
    alignas(16) std::uintptr_t stored[256 / sizeof(std::uintptr_t)]
        = { reinterpret_cast<std::uintptr_t>(target), 0xFFFF, reinterpret_cast<std::uintptr_t>(gone) };

    FaultRecord record {};
    record.code = FaultAccessViolation;
    FaultRegisters& r = record.registers;
    r.ip = Address(code + 512);
    r.sp = Address(stack);
    r.ax = 0x0000FFFF; // a number, not an address: no dump
    r.bx = Address(gone); // unreadable: its dump ends before its first line
    r.cx = Address(stored);
    r.bp = Address(data);
    r.cs = 0x33;
    r.ds = 0x2B;
    r.ss = 0x2B;
    CollectedLog log;
    WriteCrashLog(log, record);

    char module[1024];
    GetMainModulePath(module, sizeof module);
    auto low = [](std::uint64_t value) { return Hex(static_cast<std::uint32_t>(value)); };
    std::string expected = Sjis("モジュール：") + module + "\r\n" + Sjis("例外エラーがスレッド ")
        + Hex(CurrentThreadId()) + Sjis("H で発生しました。") + "\r\n" + Sjis("例外エラーコード：C0000005H") + "\r\n"
        + Sjis("例外エラーの種類：ページアクセス例外") + "\r\n\r\n\r\n" + Sjis("レジスタダンプ；") + "\r\n"
        + "CS:EIP  = 0033:" + low(r.ip) + "\r\n" + "EAX = 0000FFFF, EBX = " + low(r.bx) + ", ECX = " + low(r.cx)
        + ", EDX = 00000000\r\n" + "ESI = 00000000, EDI = 00000000, EBP = " + low(r.bp) + ", ESP = " + low(r.sp)
        + "\r\n" + "DS = 002B, ES = 0000, FS = 0000, GS = 0000, SS = 002B\r\n\r\n\r\n";
    if (kWideRegisters) {
        char wide[1024];
        std::snprintf(wide, sizeof wide,
            "RIP = %016" PRIX64 ", RFLAGS = 00000000\r\n"
            "RAX = 000000000000FFFF, RBX = %016" PRIX64 ", RCX = %016" PRIX64 ", RDX = 0000000000000000\r\n"
            "RSI = 0000000000000000, RDI = 0000000000000000, RBP = %016" PRIX64 ", RSP = %016" PRIX64 "\r\n"
            "R8  = 0000000000000000, R9  = 0000000000000000, R10 = 0000000000000000, R11 = 0000000000000000\r\n"
            "R12 = 0000000000000000, R13 = 0000000000000000, R14 = 0000000000000000, R15 = 0000000000000000\r\n"
            "\r\n\r\n",
            r.ip, r.bx, r.cx, r.bp, r.sp);
        expected += Sjis("レジスタダンプ (64 ビット)；") + "\r\n" + wide;
    }
    expected += Sjis("コードダンプ；") + "\r\n" + Dump(code + 512, "EIP+0000H", -256, 256);
    expected += Sjis("スタックダンプ；") + "\r\n" + Dump(stack, "ESP+0000H", 0, 512);
    expected += Sjis("データダンプ；") + "\r\n";
    expected += Dump(reinterpret_cast<const unsigned char*>(stored), "ECX+0000H", 0, 256);
    expected += Dump(data, "EBP+0000H", 0, 256);
    expected += Dump(target, Hex(Address(target)) + "H", 0, 128);

    std::string text = log.Text();
    EXPECT_EQ(text, expected);
    // The code dump: 16 lines before the faulting instruction's, 15 after; one Write each.
    auto codeLine = std::find(log.writes.begin(), log.writes.end(), Sjis("コードダンプ；") + "\r\n");
    ASSERT_NE(codeLine, log.writes.end());
    ASSERT_GE(log.writes.end() - codeLine, 34);
    EXPECT_EQ(codeLine[1].rfind(Hex(r.ip - 256) + "H : ", 0), 0u);
    EXPECT_EQ(codeLine[17].rfind("EIP+0000H : ", 0), 0u);
    EXPECT_EQ(codeLine[32].rfind(Hex(r.ip + 240) + "H : ", 0), 0u);
    EXPECT_EQ(codeLine[33], "\r\n\r\n");
}

TEST(CrashLog, DataDumpsBeginAboveFFFF)
{
    FaultRecord record {};
    record.registers.ax = 0x0000FFFF;
    record.registers.dx = 0x00010000;
    CollectedLog log;
    WriteCrashLog(log, record);
    std::string text = log.Text();
    std::string data = text.substr(text.find(Sjis("データダンプ；")));
    EXPECT_EQ(data.find("EAX+0000H"), std::string::npos);
    // Whether anything is mapped at 0x10000 depends on the system: a dump when it is, none
    // (not even the closing empty lines) when it is not.
    unsigned char probe[16];
    if (ReadProcessBytes(0x10000, probe, sizeof probe))
        EXPECT_EQ(data.find(Sjis("データダンプ；") + "\r\nEDX+0000H : "), 0u);
    else
        EXPECT_EQ(data, Sjis("データダンプ；") + "\r\n");
}

TEST(CrashLog, DumpStopsAtTheFirstUnreadableLine)
{
    if (npl::test::RunningUnderEmulation())
        GTEST_SKIP() << kOwnMemoryUnreadableUnderEmulation;
    // Two readable pages, the second one then given back: a dump that starts 32 bytes before
    // the end of the first page writes two lines and stops without the closing pair.
    auto* pages = static_cast<unsigned char*>(AllocatePages(2 * 65536, PageAccess::ReadWrite));
    ASSERT_NE(pages, nullptr);
    std::memset(pages, 'A', 65536);
    FreePages(pages + 65536, 65536);
    unsigned char probe[16];
    if (ReadProcessBytes(Address(pages + 65536), probe, sizeof probe)) {
        FreePages(pages, 2 * 65536);
        GTEST_SKIP() << "this system gives back whole allocations only";
    }
    CollectedLog log;
    EXPECT_FALSE(WriteMemoryDump(log, Address(pages + 65536 - 32), "LABEL", 0, 256));
    ASSERT_EQ(log.writes.size(), 2u);
    EXPECT_EQ(log.writes[0], DumpLine("    LABEL : ", pages + 65536 - 32));
    EXPECT_EQ(log.writes[1], DumpLine(Hex(Address(pages + 65536 - 16)) + "H : ", pages + 65536 - 16));
    FreePages(pages, 65536);
}

// How a child process ended.
struct Ending {
    bool bySignal; ///< POSIX: ended by a signal (`code` is its number)
    std::uint32_t code;
};

#if defined(_WIN32)
Ending RunChild(const std::vector<std::string>& arguments)
{
    // Wine's own crash dialog would wait for a person once the reporter hands a fault on.
    HKEY key = nullptr;
    if (RegCreateKeyExA(
            HKEY_CURRENT_USER, "Software\\Wine\\WineDbg", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr)
        == ERROR_SUCCESS) {
        DWORD hidden = 0;
        RegSetValueExA(key, "ShowCrashDialog", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&hidden), sizeof hidden);
        RegCloseKey(key);
    }
    std::string command;
    for (const std::string& argument : arguments)
        command += "\"" + argument + "\" ";
    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return { false, 0xDEAD };
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0xDEAD;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return { false, code };
}
constexpr std::uint32_t kEndedByCancel = 0xFFFFFFFF;
#else
Ending RunChild(const std::vector<std::string>& arguments)
{
    // Where the tests run under an emulator, the child runs under it too.
    std::vector<std::string> words = npl::test::EmulatorWords();
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return { false, 0xDEAD };
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return { true, static_cast<std::uint32_t>(WTERMSIG(status)) };
    return { false, static_cast<std::uint32_t>(WEXITSTATUS(status)) };
}
constexpr std::uint32_t kEndedByCancel = 0xFF; // the low 8 bits of 0xFFFFFFFF
#endif

// The questions the child was asked: pairs of buttons and text.
std::vector<std::string> QuestionsAsked(const std::filesystem::path& path)
{
    std::string text = npl::test::ReadWholeFile(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST(CrashReportInAChild, RealFaultIsRetriedReportedAndLogged)
{
    if (npl::test::RunningUnderEmulation())
        GTEST_SKIP() << kOwnMemoryUnreadableUnderEmulation;
    npl::test::TempFolder folder;
    std::string log = folder.Narrow("fault.log");
    std::string questions = folder.Narrow("questions.txt");
    Ending ending = RunChild({ NPL_CRASH_REPORT_CHILD, "save", log, questions });

    // Saved, then "do not continue": the fault goes on to the system, which ends the child.
#if defined(_WIN32)
    EXPECT_EQ(ending.code, 0xC0000005u);
#else
    EXPECT_TRUE(ending.bySignal);
    EXPECT_EQ(ending.code, static_cast<std::uint32_t>(SIGSEGV));
#endif
    std::vector<std::string> asked = QuestionsAsked(folder.Path() / "questions.txt");
    ASSERT_GE(asked.size(), 1u);
    EXPECT_EQ(asked[0], "YesNoCancel");
    // The report names the fault and its place.
    std::string expectedStart = Sjis("▼ プログラム実行中に以下の例外エラーが発生しました。");
    ASSERT_GE(asked.size(), 4u);
    EXPECT_EQ(asked[1], expectedStart);
    EXPECT_EQ(asked[2], Sjis("    ページアクセス例外"));
    EXPECT_EQ(asked[3].rfind("    CS:EIP = ", 0), 0u) << asked[3];
    std::string eip = asked[3].substr(asked[3].size() - 8);
    // The report's 11 lines, then the question after saving, and nothing else.
    ASSERT_EQ(asked.size(), 1u + 11 + 1 + 2);
    EXPECT_EQ(asked[12], "YesNo");
    EXPECT_EQ(asked[13], Sjis("ログファイルを保存しました。"));

    std::vector<std::string> lines = Lines(npl::test::ReadWholeFile(folder.Path() / "fault.log"));
    ASSERT_GT(lines.size(), 50u);
    EXPECT_EQ(lines[0].rfind(Sjis("モジュール："), 0), 0u);
    EXPECT_NE(lines[0].find("npl_crash_report_child"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[2], Sjis("例外エラーコード：C0000005H"));
    EXPECT_EQ(lines[3], Sjis("例外エラーの種類：ページアクセス例外"));
    EXPECT_EQ(lines[6], Sjis("レジスタダンプ；"));
    EXPECT_EQ(lines[7].substr(lines[7].size() - 8), eip) << "the box and the log name one place";
    EXPECT_NE(lines[8].find("EBX = 0000FFFF,"), std::string::npos) << lines[8];

    auto codeDump = std::find(lines.begin(), lines.end(), Sjis("コードダンプ；"));
    ASSERT_LT(codeDump + 17, lines.end());
    EXPECT_EQ(codeDump[17].rfind("EIP+0000H : C7 04 25 10 00 00 00 78 56 34 12 ", 0), 0u) << codeDump[17];
    auto stackDump = std::find(lines.begin(), lines.end(), Sjis("スタックダンプ；"));
    EXPECT_EQ(stackDump - codeDump, 32 + 3);
    auto dataDump = std::find(lines.begin(), lines.end(), Sjis("データダンプ；"));
    ASSERT_NE(dataDump, lines.end());
    std::string dumps;
    for (auto line = dataDump; line != lines.end(); ++line)
        dumps += *line + "\n";
    EXPECT_EQ(dumps.find("EBX+0000H"), std::string::npos) << "0xFFFF is a number";
    EXPECT_NE(dumps.find("ESI+0000H : "), std::string::npos);
    EXPECT_NE(dumps.find("    DUMPTEST: the bl \n"), std::string::npos) << "ESI's first stored address followed";
}

TEST(CrashReportInAChild, CancelEndsTheProcessAtOnceWithoutALog)
{
    npl::test::TempFolder folder;
    Ending ending
        = RunChild({ NPL_CRASH_REPORT_CHILD, "cancel", folder.Narrow("fault.log"), folder.Narrow("questions.txt") });
    EXPECT_FALSE(ending.bySignal);
    EXPECT_EQ(ending.code, kEndedByCancel);
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "fault.log"));
    std::vector<std::string> asked = QuestionsAsked(folder.Path() / "questions.txt");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0], "YesNoCancel");
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "YesNo"), 0);
}

} // namespace
