// Between file-system paths and the texts the tool handles: UTF-16 names, the command line's
// arguments (UTF-8 on every platform) and the 8-bit text of messages (the process's ANSI code
// page: 932 on the target systems, UTF-8 on Linux). Native paths are UTF-16 on Windows and
// bytes (taken as UTF-8) on POSIX; nothing here throws, whatever bytes a name holds.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace archive_tool {

/// A path from a command-line argument; nullopt for an empty one or, on Windows, text that is
/// not UTF-8.
[[nodiscard]] std::optional<std::filesystem::path> PathFromArgument(std::string_view argument);

/// A command-line argument for a person to read (in messages).
[[nodiscard]] std::string DisplayArgument(std::string_view argument);

/// A path component from a UTF-16 name; nullopt for a name the file system cannot hold.
[[nodiscard]] std::optional<std::filesystem::path> PathFromName(std::u16string_view name);

/// The UTF-16 form of a path (a component or a whole path, as the library's disk file and the
/// extraction take it); nullopt for bytes that are not UTF-8.
[[nodiscard]] std::optional<std::u16string> NameFromPath(const std::filesystem::path& path);

/// 8-bit text for a person to read; characters the code page lacks become '?'.
[[nodiscard]] std::string DisplayText(std::u16string_view text);
[[nodiscard]] std::string DisplayPath(const std::filesystem::path& path);

} // namespace archive_tool
