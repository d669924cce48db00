// A program that faults for real once the library is started. Its crash reporter's questions
// are answered from the command line, and each question is appended to a file for the test:
//   npl_crash_report_child save|cancel LOG-PATH QUESTIONS-PATH
// "save" answers Yes (save the log to LOG-PATH), then No (do not continue); "cancel" answers
// Cancel.
#include <cstdio>
#include <cstring>
#include <string>

#include "npl/runtime/crash_report.h"
#include "npl/runtime/library.h"

namespace {

class AnsweringDialogs final : public CrashReportDialogs {
public:
    AnsweringDialogs(bool save, const char* logPath, const char* questionsPath)
        : save_(save)
        , logPath_(logPath)
        , questionsPath_(questionsPath)
    {
    }
    int Ask(const char*, const char* text, npl::platform::ReportButtons buttons) override
    {
        if (std::FILE* questions = std::fopen(questionsPath_, "ab")) {
            std::fprintf(
                questions, "%s\n%s\n", buttons == npl::platform::ReportButtons::YesNo ? "YesNo" : "YesNoCancel", text);
            std::fclose(questions);
        }
        if (buttons == npl::platform::ReportButtons::YesNo)
            return npl::platform::kAnswerNo;
        return save_ ? npl::platform::kAnswerYes : npl::platform::kAnswerCancel;
    }
    bool ChooseLogFile(char* path, std::uint32_t capacity) override
    {
        if (std::strlen(logPath_) >= capacity)
            return false;
        std::strcpy(path, logPath_);
        return true;
    }

private:
    bool save_;
    const char* logPath_;
    const char* questionsPath_;
};

// Where ESI points: the address of `target` first, so the log follows it.
struct Data {
    const char* target;
    char rest[248];
} data;
const char target[128] = "DUMPTEST: the block that ESI's first stored address leads to";

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    AnsweringDialogs dialogs(std::strcmp(argv[1], "save") == 0, argv[2], argv[3]);
    vexInitializeLibrary();
    SetCrashReportDialogs(&dialogs);
    data.target = target;
    // EBX holds 0xFFFF, ESI the data block; the store to address 0x10 faults every time the
    // instruction is retried (its bytes: C7 04 25 10 00 00 00 78 56 34 12).
#if defined(__x86_64__)
    __asm__ volatile("movl $0xFFFF, %%ebx\n\t"
                     "movq %0, %%rsi\n\t"
                     "movl $0x12345678, 0x10"
                     :
                     : "r"(&data)
                     : "rbx", "rsi", "memory");
#else
    __asm__ volatile("movl $0xFFFF, %%ebx\n\t"
                     "movl %0, %%esi\n\t"
                     "movl $0x12345678, 0x10"
                     :
                     : "r"(&data)
                     : "ebx", "esi", "memory");
#endif
    vexCloseLibrary();
    return 0;
}
