/*
 * Writes the patcher's log: Write builds a line from LogTimestamp and Utf8Of, opens the file
 * again, seeks to its end and appends. Utf8Of joins surrogate pairs into code points and
 * AppendUtf8 encodes each in one to four bytes.
 */
#include "app/patch_log.h"

#include <cstdio>
#include <utility>

#include "npl/platform/disk_file.h"

namespace patcher {

const char16_t kLogFileName[] = u"VelmoraPatch.log";

namespace {

// Example: U+00E9 is below 0x800, giving 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

PatchLog::PatchLog(std::u16string path)
    : path_(std::move(path))
{
}

bool PatchLog::Write(const std::u16string& text)
{
    using namespace npl::platform;
    // An empty path turns logging off: every Write returns false and no file is touched.
    if (path_.empty())
        return false;
    const std::string line = LogTimestamp(std::time(nullptr)) + " " + Utf8Of(text) + "\r\n";
    // Others may read the log while it is written, and a second patcher may append to it.
    const std::uint32_t share = DiskShareRead | DiskShareWrite;
    DiskFile file = OpenDiskFileWide(path_.c_str(), DiskAccessWrite, share, DiskCreation::OpenExisting);
    // Opening the existing file first keeps earlier runs' lines; a new file is made only when that
    // fails.
    if (!file.IsOpen())
        file = OpenDiskFileWide(path_.c_str(), DiskAccessWrite, share, DiskCreation::CreateAlways);
    std::uint64_t end = 0;
    // Each line goes after a seek to the file's current end, so it lands after anything another
    // writer added since.
    if (!file.IsOpen() || !SeekDiskFile(file.Get(), 0, 2, &end))
        return false;
    return WriteDiskFile(file.Get(), line.data(), static_cast<std::uint32_t>(line.size())) == line.size();
}

std::string Utf8Of(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        // Example: U+1F600 arrives as D83D DE00; 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and i
        // skips the low half.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        AppendUtf8(out, code);
    }
    return out;
}

std::string LogTimestamp(std::time_t moment)
{
    // Only the thread that runs the patch writes the log.
    const std::tm* local = std::localtime(&moment);
    // localtime can fail for a time it cannot represent; a fixed stamp keeps the line's shape.
    if (local == nullptr)
        return "0000-00-00 00:00:00";
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local->tm_year + 1900, local->tm_mon + 1,
        local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec);
    return text;
}

} // namespace patcher
