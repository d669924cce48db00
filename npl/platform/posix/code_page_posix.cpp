/*
 * Provides the Windows-style code-page conversions on POSIX through iconv, between UTF-16 and a
 * process-wide "ANSI" code page that can only be UTF-8 or Shift JIS. That code page lives in one
 * atomic: SetAnsiCodePage writes it, and each conversion and IsLeadByte read it when they start.
 * Both conversions keep the Windows call shape: a length of -1 means nul-terminated with the
 * terminator counted, a capacity of 0 asks for the size needed, and 0 is returned on any failure.
 */
#include <atomic>
#include <cstring>
#include <string>

#include "iconv_conversion.h"
#include "npl/platform/code_page.h"

namespace npl::platform {

namespace {

std::atomic<unsigned> ansiCodePage { kCodePageUtf8 };

// Any code page other than Shift JIS is converted as UTF-8.
const char* IconvName(unsigned codePage) { return codePage == kCodePageShiftJis ? kIconvShiftJis : kIconvUtf8; }

std::size_t WideLength(const char16_t* text)
{
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

} // namespace

int MultiByteToWide(const char* source, int sourceLength, char16_t* destination, int destinationCapacity)
{
    if (source == nullptr || sourceLength == 0 || sourceLength < -1 || destinationCapacity < 0)
        return 0;
    // With -1 the terminator is converted too: "abc" gives 4 bytes and so 4 UTF-16 units, the
    // count Windows reports.
    std::size_t size = sourceLength == -1 ? std::strlen(source) + 1 : static_cast<std::size_t>(sourceLength);
    // Undecodable bytes become U+30FB under Shift JIS and U+FFFD otherwise, handed to iconv as the
    // two bytes of the unit in this machine's byte order.
    const char16_t replacement = ansiCodePage == kCodePageShiftJis ? u'\u30FB' : u'\uFFFD';
    const std::string replacementBytes(reinterpret_cast<const char*>(&replacement), 2);
    std::string units;
    if (!IconvConvert(kIconvUtf16, IconvName(ansiCodePage), source, size, units, { &replacementBytes, 1 }))
        return 0;
    // The converted text is held as bytes, two for each UTF-16 unit.
    int needed = static_cast<int>(units.size() / 2);
    if (destinationCapacity == 0)
        return needed;
    // A buffer too small gets nothing copied and the call returns 0, never a partial result.
    if (destination == nullptr || needed > destinationCapacity)
        return 0;
    std::memcpy(destination, units.data(), units.size());
    return needed;
}

int WideToMultiByte(const char16_t* source, int sourceLength, char* destination, int destinationCapacity)
{
    if (source == nullptr || sourceLength == 0 || sourceLength < -1 || destinationCapacity < 0)
        return 0;
    std::size_t units = sourceLength == -1 ? WideLength(source) + 1 : static_cast<std::size_t>(sourceLength);
    const std::string question("?");
    std::string bytes;
    // The length is given to iconv in bytes, two for each UTF-16 unit.
    if (!IconvConvert(IconvName(ansiCodePage), kIconvUtf16, reinterpret_cast<const char*>(source), units * 2, bytes,
            { &question, 2 }))
        return 0;
    int needed = static_cast<int>(bytes.size());
    if (destinationCapacity == 0)
        return needed;
    if (destination == nullptr || needed > destinationCapacity)
        return 0;
    std::memcpy(destination, bytes.data(), bytes.size());
    return needed;
}

bool IsLeadByte(unsigned char byte)
{
    if (ansiCodePage != kCodePageShiftJis)
        return false;
    // Shift JIS lead bytes lie in 0x81–0x9F and 0xE0–0xFC; under UTF-8 no byte is a lead byte, so
    // path and text scanners never pair bytes.
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

unsigned GetAnsiCodePage() { return ansiCodePage; }

bool SetAnsiCodePage(unsigned codePage)
{
    // Only these two code pages are accepted; any other leaves the current setting unchanged.
    if (codePage != kCodePageShiftJis && codePage != kCodePageUtf8)
        return false;
    ansiCodePage = codePage;
    return true;
}

} // namespace npl::platform
