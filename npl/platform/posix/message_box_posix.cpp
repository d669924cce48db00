/*
 * Asks a yes-or-no question at the terminal, showing the code page 932 caption and text as UTF-8
 * and answering no whenever nobody can reply.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "npl/platform/message_box.h"
#include "terminal_text.h"

namespace npl::platform {

int AskYesNo(const char* caption, const char* text)
{
    if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO))
        return kAnswerNo;
    std::fprintf(stderr, "%s\n%s [y/N] ", ToTerminalText(caption).c_str(), ToTerminalText(text).c_str());
    std::fflush(stderr);
    char answer[16] = {};
    if (std::fgets(answer, sizeof answer, stdin) == nullptr)
        return kAnswerNo;
    // Only the first character decides, so "yes" and "y" agree, and an empty line or end of input
    // means no.
    return answer[0] == 'y' || answer[0] == 'Y' ? kAnswerYes : kAnswerNo;
}

} // namespace npl::platform
