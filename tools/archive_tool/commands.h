// The tool's commands. Each returns the process exit status and, on failure, one line for the
// error stream in `error`.
#pragma once

#include <cstdint>
#include <string>

#include "archive/file_info.h"
#include "tools/archive_tool/folder_packer.h"

namespace archive_tool {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct CreateOptions : PackOptions {
    std::string archive; ///< as given on the command line, UTF-8
    std::string folder;
    bool noProgress = false; ///< never a progress bar (otherwise one when the error stream is a terminal)
};

struct ListOptions {
    std::string archive;
    unsigned namesCodePage = 932;
    std::string password; ///< accepted like the other commands' (the directory is never enciphered)
    bool json = false; ///< one JSON document instead of the table
};

struct ExtractOptions {
    std::string archive;
    std::string target = ".";
    unsigned namesCodePage = 932;
    bool noProgress = false;
    std::string password;
};

struct TestOptions {
    std::string archive;
    unsigned namesCodePage = 932;
    bool noProgress = false;
    bool verbose = false; ///< a line on standard output for each file as it is handled
    std::string password;
};

struct CatOptions {
    std::string archive;
    std::string path; ///< of a file entry, '/'-separated, UTF-8
    unsigned namesCodePage = 932;
    std::string password;
};

[[nodiscard]] int RunCreate(const CreateOptions& options, std::string& error);
[[nodiscard]] int RunList(const ListOptions& options, std::string& error);
[[nodiscard]] int RunListJson(const ListOptions& options, std::string& error);
[[nodiscard]] int RunCat(const CatOptions& options, std::string& error);
[[nodiscard]] int RunExtract(const ExtractOptions& options, std::string& error);
[[nodiscard]] int RunTest(const TestOptions& options, std::string& error);

} // namespace archive_tool
