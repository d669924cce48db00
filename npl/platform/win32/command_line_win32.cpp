#include <windows.h>

#include <shellapi.h>

#include <cwchar>

#include "npl/platform/command_line.h"
#include "npl/platform/scope_exit.h"
#include "npl/platform/text_encoding.h"

namespace npl::platform {

std::vector<std::string> GetUtf8Arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (wide == nullptr) {
        // Without the wide command line, the ANSI arguments are what there is.
        for (int i = 0; i < argc; ++i)
            arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
        return arguments;
    }
    const ScopeExit freeArguments([wide] { LocalFree(wide); });
    for (int i = 0; i < count; ++i) {
        std::string text;
        // A lone surrogate has no UTF-8 form; such an argument becomes empty and is refused as
        // a name further on.
        (void)EncodeCodePage(65001, reinterpret_cast<const char16_t*>(wide[i]), std::wcslen(wide[i]), text);
        arguments.push_back(std::move(text));
    }
    return arguments;
}

} // namespace npl::platform
