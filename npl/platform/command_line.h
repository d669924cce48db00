// The program's command-line arguments as UTF-8 text on every platform.
#pragma once

#include <string>
#include <vector>

namespace npl::platform {

/// The arguments of `main` as UTF-8: on Windows taken from the wide command line, so that no
/// character is lost to the ANSI code page on the way in; on POSIX `argv` as given (bytes,
/// taken as UTF-8). The first element is the program name.
[[nodiscard]] std::vector<std::string> GetUtf8Arguments(int argc, char** argv);

} // namespace npl::platform
