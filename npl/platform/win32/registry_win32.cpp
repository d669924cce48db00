/*
 * Thin 8-bit registry wrappers that turn the opaque RegistryKey into an HKEY and return the
 * system's status unchanged, plus expansion of environment variables in 16-bit text. The query
 * functions pass each optional out-parameter through a local DWORD and copy it back; where the
 * caller gives null, null goes to the system too.
 */
#include <windows.h>

#include "npl/platform/registry.h"

namespace npl::platform {

namespace {

HKEY ToHkey(RegistryKey key) { return reinterpret_cast<HKEY>(key); }

} // namespace

long RegistryOpenKey(
    RegistryKey root, const char* subKey, std::uint32_t options, std::uint32_t access, RegistryKey* result)
{
    HKEY opened = nullptr;
    const LONG status = RegOpenKeyExA(ToHkey(root), subKey, options, access, &opened);
    *result = reinterpret_cast<RegistryKey>(opened);
    return status;
}

long RegistryCloseKey(RegistryKey key) { return RegCloseKey(ToHkey(key)); }

long RegistryQueryInfoKey(RegistryKey key, char* classText, std::uint32_t* classSize, std::uint32_t* maxValueDataSize)
{
    // Sizes go both ways: the caller's buffer size goes in, and the size the system reports comes
    // back even when the call fails, as with the needed size when the buffer is too small.
    DWORD size = classSize != nullptr ? *classSize : 0;
    DWORD maxData = 0;
    const LONG status
        = RegQueryInfoKeyA(ToHkey(key), classText, classSize != nullptr ? &size : nullptr, nullptr, nullptr, nullptr,
            nullptr, nullptr, nullptr, maxValueDataSize != nullptr ? &maxData : nullptr, nullptr, nullptr);
    if (classSize != nullptr)
        *classSize = size;
    if (maxValueDataSize != nullptr)
        *maxValueDataSize = maxData;
    return status;
}

long RegistryQueryValue(
    RegistryKey key, const char* valueName, std::uint32_t* type, void* data, std::uint32_t* dataSize)
{
    DWORD valueType = type != nullptr ? *type : 0;
    DWORD size = dataSize != nullptr ? *dataSize : 0;
    const LONG status = RegQueryValueExA(ToHkey(key), valueName, nullptr, type != nullptr ? &valueType : nullptr,
        static_cast<BYTE*>(data), dataSize != nullptr ? &size : nullptr);
    if (type != nullptr)
        *type = valueType;
    if (dataSize != nullptr)
        *dataSize = size;
    return status;
}

long RegistryQueryValueWide(
    RegistryKey key, const char16_t* valueName, std::uint32_t* type, void* data, std::uint32_t* dataSize)
{
    DWORD valueType = type != nullptr ? *type : 0;
    DWORD size = dataSize != nullptr ? *dataSize : 0;
    const LONG status = RegQueryValueExW(ToHkey(key), reinterpret_cast<const wchar_t*>(valueName), nullptr,
        type != nullptr ? &valueType : nullptr, static_cast<BYTE*>(data), dataSize != nullptr ? &size : nullptr);
    if (type != nullptr)
        *type = valueType;
    if (dataSize != nullptr)
        *dataSize = size;
    return status;
}

bool ExpandEnvironmentText(const std::u16string& text, std::u16string* expanded)
{
    const auto* source = reinterpret_cast<const wchar_t*>(text.c_str());
    // The size the system asks for includes the terminating zero; a variable may change between
    // the two calls, so the second is repeated while it asks for more.
    DWORD needed = ExpandEnvironmentStringsW(source, nullptr, 0);
    // At most four tries; a call that reports zero ends the loop, and the result is then false.
    for (int attempt = 0; attempt < 4 && needed != 0; ++attempt) {
        expanded->assign(needed, u'\0');
        const DWORD written = ExpandEnvironmentStringsW(source, reinterpret_cast<wchar_t*>(expanded->data()), needed);
        if (written != 0 && written <= needed) {
            // `written` counts the terminating zero, so an expansion to 3 characters gives written
            // 4 and a string of length 3.
            expanded->resize(written - 1);
            return true;
        }
        // A count larger than the buffer becomes the size for the next try.
        needed = written;
    }
    return false;
}

long RegistrySetValue(
    RegistryKey key, const char* valueName, std::uint32_t type, const void* data, std::uint32_t dataSize)
{
    return RegSetValueExA(ToHkey(key), valueName, 0, type, static_cast<const BYTE*>(data), dataSize);
}

} // namespace npl::platform
