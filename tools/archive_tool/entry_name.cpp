/*
 * Implements the archive's name order and the code-page conversion of entry names. ToEntryName
 * checks its own result by decoding it again, so only names that survive the round trip are
 * returned.
 */
#include "tools/archive_tool/entry_name.h"

#include "npl/platform/text_encoding.h"

namespace archive_tool {

namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

} // namespace

int CompareEntryNames(std::string_view a, std::string_view b)
{
    // The common prefix is compared first, and only when it matches does the shorter name sort
    // first, so "ab" equals "AB" and "AB" precedes "ab1".
    std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        unsigned char x = static_cast<unsigned char>(UpperAscii(a[i]));
        unsigned char y = static_cast<unsigned char>(UpperAscii(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::optional<std::u16string> EntryNameCodec::ToFileName(std::string_view entryName) const
{
    std::u16string fileName;
    if (!npl::platform::DecodeCodePage(codePage_, entryName.data(), entryName.size(), fileName))
        return std::nullopt;
    return fileName;
}

std::optional<std::string> EntryNameCodec::ToEntryName(std::u16string_view fileName) const
{
    std::string entryName;
    if (!npl::platform::EncodeCodePage(codePage_, fileName.data(), fileName.size(), entryName))
        return std::nullopt;
    std::u16string back;
    // Decoding back catches encodings that alter a character, so two different file names never
    // come out as one entry name.
    if (!npl::platform::DecodeCodePage(codePage_, entryName.data(), entryName.size(), back) || back != fileName)
        return std::nullopt;
    return entryName;
}

} // namespace archive_tool
