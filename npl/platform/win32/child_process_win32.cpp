// A child by CreateProcessW, its two output streams on one pipe. The command line is quoted as
// the C runtime's parser splits it again, so each argument arrives as it was given.
#include <windows.h>

#include "npl/platform/child_process.h"
#include "npl/platform/text_encoding.h"

namespace npl::platform {

namespace {

// Quotes so the C runtime's parser rebuilds the same argument. Example: `a b\` (space, trailing
// backslash) becomes `"a b\\"`, because a lone backslash before the closing quote would escape it.
void AppendQuoted(std::u16string& line, const std::u16string& argument)
{
    if (!line.empty())
        line += u' ';
    // An empty argument still gets quotes, as `""`, so that it counts as an argument and does not
    // vanish from the line.
    if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
        line += argument;
        return;
    }
    line += u'"';
    std::size_t backslashes = 0;
    for (char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and the quote escaped; elsewhere they stand.
        line.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
        backslashes = 0;
        line += c;
    }
    // Trailing backslashes are doubled because the closing quote follows them.
    line.append(backslashes * 2, u'\\');
    line += u'"';
}

/// The program's full path from the search path, ".exe" added to a name without extension.
bool FindProgram(const std::u16string& name, std::u16string& path)
{
    wchar_t found[MAX_PATH * 4];
    DWORD length = SearchPathW(nullptr, reinterpret_cast<const wchar_t*>(name.c_str()), L".exe",
        static_cast<DWORD>(sizeof found / sizeof found[0]), found, nullptr);
    // A result of 0 means not found; a result at or above the capacity is the size the path needs,
    // so a path too long for the buffer counts as not found.
    if (length == 0 || length >= sizeof found / sizeof found[0])
        return false;
    path.assign(reinterpret_cast<const char16_t*>(found), length);
    return true;
}

} // namespace

ChildStart RunChildProcess(const std::vector<std::string>& arguments, ChildResult* result)
{
    std::u16string line;
    std::u16string program;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::u16string wide;
        // The arguments arrive as UTF-8 and are decoded to UTF-16; one that fails to decode stops
        // the start before any pipe exists.
        if (!DecodeCodePage(65001, arguments[i].data(), arguments[i].size(), wide))
            return ChildStart::Failed;
        // Only the first argument is searched for; it is still quoted into the command line, so
        // the child sees its own name as given.
        if (i == 0 && !FindProgram(wide, program))
            return ChildStart::NotFound;
        AppendQuoted(line, wide);
    }

    SECURITY_ATTRIBUTES inherit { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return ChildStart::Failed;
    // Only the write end goes to the child; the read end stays with this process alone.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // The child's input is the null device, so a child that reads its input sees end of file at
    // once.
    HANDLE input
        = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process {};
    BOOL started
        = CreateProcessW(reinterpret_cast<const wchar_t*>(program.c_str()), reinterpret_cast<wchar_t*>(line.data()),
            nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    // This process's copy of the write end must close, or ReadFile below would never see end of
    // file while the child's own copy is the only writer left.
    CloseHandle(writeEnd);
    if (input != INVALID_HANDLE_VALUE)
        CloseHandle(input);
    if (!started) {
        CloseHandle(readEnd);
        return ChildStart::Failed;
    }
    result->output.clear();
    char buffer[4096];
    DWORD got = 0;
    // All output is read before waiting for the exit; waiting first could leave a child blocked on
    // a full pipe forever. The loop ends when the pipe breaks or a read brings 0 bytes.
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
        result->output.append(buffer, got);
    CloseHandle(readEnd);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    bool known = GetExitCodeProcess(process.hProcess, &status) != 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (!known)
        return ChildStart::Failed;
    // The DWORD exit code is cast to int, so a code such as 0xC0000005 comes out negative.
    result->exitStatus = static_cast<int>(status);
    return ChildStart::Ran;
}

} // namespace npl::platform
