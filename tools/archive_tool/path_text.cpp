/*
 * Converts between UTF-16 names, UTF-8 command-line arguments, native std::filesystem paths and
 * 8-bit display text. Each conversion picks its branch at compile time from the native character
 * type: with char, names become UTF-8 bytes, and with a 16-bit type the code units are copied one
 * for one. Display text is first encoded exactly into the ANSI code page, and the system's lossy
 * conversion is used only when that fails. Failures come back as nullopt or an empty string, never
 * as an exception.
 */
#include "tools/archive_tool/path_text.h"

#include <climits>
#include <type_traits>

#include "npl/platform/code_page.h"
#include "npl/platform/text_encoding.h"

namespace archive_tool {

namespace {

using NativeChar = std::filesystem::path::value_type;
// Only these two representations are handled, so a platform with 32-bit native characters does not
// compile.
static_assert(
    std::is_same_v<NativeChar, char> || sizeof(NativeChar) == sizeof(char16_t), "native paths are bytes or UTF-16");

// Uses the two-call pattern: the first call, with no buffer, asks for the size, and the second
// fills the buffer. A size of zero or less, or a count that differs from the first, gives an empty
// string. Texts over INT_MAX units also give an empty string, because the call takes int lengths.
std::string WideToAnsi(std::u16string_view text)
{
    if (text.empty() || text.size() > INT_MAX)
        return {};
    int length = static_cast<int>(text.size());
    int needed = npl::platform::WideToMultiByte(text.data(), length, nullptr, 0);
    if (needed <= 0)
        return {};
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    if (npl::platform::WideToMultiByte(text.data(), length, bytes.data(), needed) != needed)
        return {};
    return bytes;
}

// The branches below depend on the native character type, so each is compiled only for the
// platform it serves.
template <typename Native> std::optional<std::filesystem::path> PathFromNameAs(std::u16string_view name)
{
    if constexpr (std::is_same_v<Native, char>) {
        std::string bytes;
        if (!npl::platform::EncodeCodePage(npl::platform::kCodePageUtf8, name.data(), name.size(), bytes))
            return std::nullopt;
        return std::filesystem::path(bytes);
    } else {
        // The code units are copied one for one without any check. The static_assert guarantees
        // that they fit.
        return std::filesystem::path(std::basic_string<Native>(name.begin(), name.end()));
    }
}

template <typename Native> std::optional<std::u16string> NameFromNative(const std::basic_string<Native>& native)
{
    if constexpr (std::is_same_v<Native, char>) {
        std::u16string wide;
        if (!npl::platform::DecodeCodePage(npl::platform::kCodePageUtf8, native.data(), native.size(), wide))
            return std::nullopt;
        return wide;
    } else {
        return std::u16string(native.begin(), native.end());
    }
}

// On byte platforms the native bytes are returned unchanged, with no conversion.
template <typename Native> std::string DisplayNative(const std::basic_string<Native>& native)
{
    if constexpr (std::is_same_v<Native, char>)
        return native;
    else
        return DisplayText(std::u16string(native.begin(), native.end()));
}

} // namespace

std::optional<std::filesystem::path> PathFromArgument(std::string_view argument)
{
    if (argument.empty())
        return std::nullopt;
    // On byte platforms the argument becomes the path as it is. Elsewhere it is decoded from UTF-8
    // first, and bytes that are not UTF-8 give nullopt.
    if constexpr (std::is_same_v<NativeChar, char>) {
        return std::filesystem::path(std::string(argument));
    } else {
        std::u16string wide;
        if (!npl::platform::DecodeCodePage(npl::platform::kCodePageUtf8, argument.data(), argument.size(), wide))
            return std::nullopt;
        return PathFromName(wide);
    }
}

std::string DisplayArgument(std::string_view argument)
{
    std::u16string wide;
    // An argument that is not UTF-8 is shown as its raw bytes rather than dropped from the
    // message.
    if (!npl::platform::DecodeCodePage(npl::platform::kCodePageUtf8, argument.data(), argument.size(), wide))
        return std::string(argument);
    return DisplayText(wide);
}

std::optional<std::filesystem::path> PathFromName(std::u16string_view name) { return PathFromNameAs<NativeChar>(name); }

std::optional<std::u16string> NameFromPath(const std::filesystem::path& path) { return NameFromNative(path.native()); }

std::string DisplayText(std::u16string_view text)
{
    // The exact conversion is the cheap one where the code page is one it knows; the system's
    // lossy one serves for the rest.
    std::string bytes;
    if (npl::platform::EncodeCodePage(npl::platform::GetAnsiCodePage(), text.data(), text.size(), bytes))
        return bytes;
    return WideToAnsi(text);
}

std::string DisplayPath(const std::filesystem::path& path) { return DisplayNative(path.native()); }

} // namespace archive_tool
