/*
 * Turns a UTF-16 path into the UTF-8 bytes that POSIX calls take, and refuses names no POSIX path
 * can hold.
 */
#include "posix_path.h"

#include "npl/platform/text_encoding.h"

namespace npl::platform {

bool ToPosixPath(const std::u16string& path, std::string& native)
{
    if (path.empty() || path.find(u'\0') != std::u16string::npos)
        return false;
    if (!EncodeCodePage(65001, path.data(), path.size(), native))
        return false;
    // Every backslash becomes a slash, including one that was meant as part of a name.
    for (char& c : native)
        if (c == '\\')
            c = '/';
    return true;
}

} // namespace npl::platform
