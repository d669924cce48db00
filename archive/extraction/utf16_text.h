// Small UTF-16 texts for the extraction's names, paths and messages.
#pragma once

#include <cstdint>
#include <string>

namespace extraction {

/// `value` in decimal digits.
inline std::u16string DecimalText(std::uint64_t value)
{
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return digits;
}

/// `value` as 0x and eight hexadecimal digits.
inline std::u16string HexText(std::uint32_t value)
{
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text = u"0x";
    for (int shift = 28; shift >= 0; shift -= 4)
        text += kDigits[(value >> shift) & 0xF];
    return text;
}

/// A zero-terminated ASCII text.
inline std::u16string AsciiText(const char* text)
{
    std::u16string wide;
    while (*text != '\0')
        wide += static_cast<char16_t>(static_cast<unsigned char>(*text++));
    return wide;
}

/// `folder` ending in a separator, so that a name can be appended to it; an empty folder (the
/// current one) stays empty.
inline std::u16string WithSeparator(std::u16string folder)
{
    if (!folder.empty() && folder.back() != u'/' && folder.back() != u'\\')
        folder += u'/';
    return folder;
}

} // namespace extraction
