/*
 * Converts code page 932 text to UTF-8 for the terminal.
 */
#include "terminal_text.h"

#include <cstring>

#include "iconv_conversion.h"

namespace npl::platform {

std::string ToTerminalText(const char* text)
{
    const std::string question("?");
    std::string output;
    // Each byte that cannot be converted becomes "?" and conversion goes on after it; if the
    // conversion still fails, the raw bytes are shown.
    if (!IconvConvert(kIconvUtf8, kIconvShiftJis, text, std::strlen(text), output, { &question, 1 }))
        return text;
    return output;
}

} // namespace npl::platform
