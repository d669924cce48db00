#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "npl/platform/report_dialogs.h"
#include "terminal_text.h"

namespace npl::platform {

namespace {
bool HasTerminal() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

bool ReadLine(char* line, int capacity)
{
    if (std::fgets(line, capacity, stdin) == nullptr)
        return false;
    // The line is cut at its first CR or LF, so neither the answer nor the file name carries a
    // line end; a line longer than the buffer leaves the rest unread in stdin.
    line[std::strcspn(line, "\r\n")] = '\0';
    return true;
}
} // namespace

int ShowReportBox(const char* caption, const char* text, ReportButtons buttons)
{
    bool withCancel = buttons == ReportButtons::YesNoCancel;
    if (!HasTerminal())
        return withCancel ? kAnswerCancel : kAnswerNo;
    std::fprintf(stderr, "%s\n%s\n%s ", ToTerminalText(caption).c_str(), ToTerminalText(text).c_str(),
        withCancel ? "[y/n/c]" : "[y/n]");
    std::fflush(stderr);
    char answer[16] = {};
    if (!ReadLine(answer, sizeof answer))
        return withCancel ? kAnswerCancel : kAnswerNo;
    if (answer[0] == 'y' || answer[0] == 'Y')
        return kAnswerYes;
    if (withCancel && (answer[0] == 'c' || answer[0] == 'C'))
        return kAnswerCancel;
    return kAnswerNo;
}

bool AskSaveFileName(const SaveFileQuestion& question, char* path, std::uint32_t capacity)
{
    // At least two bytes are needed, one for a character and one for the terminating zero.
    if (!HasTerminal() || capacity < 2)
        return false;
    std::fprintf(stderr, "%s (%s): ", ToTerminalText(question.title).c_str(), question.filterName);
    std::fflush(stderr);
    // An empty line is taken as no name given.
    if (!ReadLine(path, static_cast<int>(capacity)) || path[0] == '\0')
        return false;
    // As the save dialog does: a name without an extension gets the default one.
    const char* name = std::strrchr(path, '/');
    // Only the part after the last '/' is searched for a dot, so "dir.v1/report" still gets the
    // extension. The extension goes on only if path, dot, extension and zero fit: with capacity
    // 16, "report" and "txt" need 6 + 1 + 3 = 10, which is below 16.
    if (std::strchr(name != nullptr ? name : path, '.') == nullptr
        && std::strlen(path) + 1 + std::strlen(question.defaultExtension) < capacity) {
        std::strcat(path, ".");
        std::strcat(path, question.defaultExtension);
    }
    return true;
}

} // namespace npl::platform
