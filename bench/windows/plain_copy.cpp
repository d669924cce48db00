// plain_copy [--flush] SOURCE TARGET: copies the folder tree SOURCE into TARGET with CopyFileW,
// creating folders as needed and replacing files that exist; --flush also writes each copy
// through to the disk (FlushFileBuffers) before the next. The patcher bench times both as
// baselines: the plainest way a Windows program puts the same files in place, and the plainest
// way that survives a crash of the system.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

bool flushEach = false;

bool Flush(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool flushed = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return flushed;
}

bool CopyTree(const std::wstring& source, const std::wstring& target)
{
    if (!CreateDirectoryW(target.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((source + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool copied = true;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        std::wstring from = source + L"\\" + name;
        std::wstring to = target + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            copied = CopyTree(from, to);
        else
            copied = CopyFileW(from.c_str(), to.c_str(), FALSE) != 0 && (!flushEach || Flush(to));
        if (!copied)
            std::fwprintf(stderr, L"plain_copy: cannot copy %ls (error %lu)\n", from.c_str(), GetLastError());
    } while (copied && FindNextFileW(search, &found));
    FindClose(search);
    return copied;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    flushEach = argc == 4 && std::wstring(argv[1]) == L"--flush";
    if (argc != 3 + flushEach) {
        std::fwprintf(stderr, L"usage: plain_copy [--flush] SOURCE TARGET\n");
        return 2;
    }
    return CopyTree(argv[argc - 2], argv[argc - 1]) ? 0 : 1;
}
