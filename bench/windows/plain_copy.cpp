// plain_copy SOURCE TARGET: copies the folder tree SOURCE into TARGET with CopyFileW, creating
// folders as needed and replacing files that exist. The patcher bench times it as the baseline:
// the plainest way a Windows program puts the same files in place.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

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
            copied = CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
        if (!copied)
            std::fwprintf(stderr, L"plain_copy: cannot copy %ls (error %lu)\n", from.c_str(), GetLastError());
    } while (copied && FindNextFileW(search, &found));
    FindClose(search);
    return copied;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fwprintf(stderr, L"usage: plain_copy SOURCE TARGET\n");
        return 2;
    }
    return CopyTree(argv[1], argv[2]) ? 0 : 1;
}
