// Questions to a person at a Linux terminal, which shows UTF-8 while the library's own texts
// are code page 932.
#pragma once

#include <string>

namespace npl::platform {

/// `text` (code page 932) converted for the terminal; characters it cannot convert become "?".
[[nodiscard]] std::string ToTerminalText(const char* text);

} // namespace npl::platform
