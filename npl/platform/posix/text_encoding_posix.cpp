/*
 * Converts between UTF-16 and code pages 932 and 65001 through iconv, and copies pure ASCII
 * directly. UTF-16 goes to and from iconv as little-endian byte pairs assembled by hand, so the
 * result does not depend on the host's byte order. An unknown code page, or any sequence with no
 * exact conversion, gives false with an empty destination.
 */
#include <cstdint>

#include "iconv_conversion.h"
#include "npl/platform/text_encoding.h"

namespace npl::platform {

namespace {

const char* IconvName(unsigned codePage)
{
    if (codePage == 932)
        return kIconvShiftJis;
    if (codePage == 65001)
        return kIconvUtf8;
    return nullptr;
}

// Both code pages give ASCII its own values, and most names are ASCII: those skip iconv.
template <typename From, typename To> bool CopyIfAscii(const From* source, std::size_t size, To& destination)
{
    for (std::size_t i = 0; i < size; ++i) {
        // Comparing as unsigned 32-bit values works for both byte and char16_t input; any value of
        // 0x80 or more sends the whole text to iconv.
        if (static_cast<std::uint32_t>(source[i]) >= 0x80)
            return false;
    }
    // Each unit is widened or narrowed as it is, which is correct because ASCII has the same
    // values in every form here.
    destination.assign(source, source + size);
    return true;
}

} // namespace

bool DecodeCodePage(unsigned codePage, const char* source, std::size_t size, std::u16string& destination)
{
    destination.clear();
    const char* name = IconvName(codePage);
    if (name == nullptr)
        return false;
    if (CopyIfAscii(reinterpret_cast<const unsigned char*>(source), size, destination))
        return true;
    std::string units;
    // An odd byte count cannot form whole UTF-16 units, so it is taken as failure.
    if (!IconvConvert(kIconvUtf16, name, source, size, units) || units.size() % 2 != 0)
        return false;
    destination.resize(units.size() / 2);
    for (std::size_t i = 0; i < destination.size(); ++i)
        destination[i] = static_cast<char16_t>(
            static_cast<unsigned char>(units[2 * i]) | static_cast<unsigned char>(units[2 * i + 1]) << 8);
    return true;
}

bool EncodeCodePage(unsigned codePage, const char16_t* source, std::size_t size, std::string& destination)
{
    destination.clear();
    const char* name = IconvName(codePage);
    if (name == nullptr)
        return false;
    if (CopyIfAscii(source, size, destination))
        return true;
    std::string units(size * 2, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // Low byte first, to match the UTF-16LE name given to iconv: 0x3042 is written as 0x42
        // 0x30.
        units[2 * i] = static_cast<char>(source[i] & 0xFF);
        units[2 * i + 1] = static_cast<char>(source[i] >> 8);
    }
    return IconvConvert(name, kIconvUtf16, units.data(), units.size(), destination);
}

} // namespace npl::platform
