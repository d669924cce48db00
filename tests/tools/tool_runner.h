// Runs the built archive tool as a separate process, the way a publisher would, and collects
// its exit status and both output streams (through files in the test's folder).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/emulation.h"
#include "tests/support/temp_folder.h"

namespace archive_tool::test {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;

    /// The error stream holds exactly one line.
    [[nodiscard]] bool OneErrorLine() const
    {
        return !err.empty() && err.back() == '\n' && err.find('\n') == err.size() - 1;
    }
};

/// A program of the build tree as the test process's system() must spell it: under Wine the
/// build tree is reached through drive Z:.
inline std::string ProgramPath(const char* buildPath)
{
#if defined(_WIN32)
    std::string path = std::string("Z:") + buildPath;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
#else
    return buildPath;
#endif
}

/// The words that start `program` (a path from ProgramPath): its path, after the emulator's
/// words where the tests run under one (the 32-bit Linux build, whose programs the kernel cannot
/// start by itself).
inline std::vector<std::string> ProgramCommand(const std::string& program)
{
    std::vector<std::string> words = npl::test::EmulatorWords();
    words.push_back(program);
    return words;
}

inline int ExitStatus(int systemResult)
{
#if defined(_WIN32)
    return systemResult;
#else
    return WIFEXITED(systemResult) ? WEXITSTATUS(systemResult) : -1;
#endif
}

/// `path` as UTF-8, the text of the tool's arguments on every platform.
inline std::string Utf8(const std::filesystem::path& path)
{
    std::u8string bytes = path.u8string();
    return std::string(bytes.begin(), bytes.end());
}

/// Runs `program` (a path from ProgramPath) with `arguments` (UTF-8, each quoted; none may hold
/// a double quote) in `folder`'s output files.
inline ToolRun RunProgram(
    const std::string& program, const npl::test::TempFolder& folder, const std::vector<std::string>& arguments)
{
    std::string command;
    for (const std::string& word : ProgramCommand(program))
        command += (command.empty() ? "\"" : " \"") + word + "\"";
    for (const std::string& argument : arguments)
        command += " \"" + argument + "\"";
    std::string outPath = Utf8(folder.Path() / "tool.out");
    std::string errPath = Utf8(folder.Path() / "tool.err");
    command += " >\"" + outPath + "\" 2>\"" + errPath + "\"";
    ToolRun run;
#if defined(_WIN32)
    // cmd.exe drops the first and the last quote of the whole line when it holds more than two.
    // The wide call keeps every character of the arguments, as a user's shell would.
    command = "\"" + command + "\"";
    std::filesystem::path wide(std::u8string(command.begin(), command.end()));
    // Under Wine, cmd.exe now and then fails to start a program while other test processes
    // start theirs, and answers 9009 ("cannot launch") without running it; the tool never
    // exits with that status, so the run is simply tried again.
    constexpr int kCannotLaunch = 9009;
    for (int attempt = 0; attempt < 3; ++attempt) {
        run.status = ExitStatus(_wsystem(wide.c_str()));
        if (run.status != kCannotLaunch)
            break;
    }
#else
    run.status = ExitStatus(std::system(command.c_str()));
#endif
    run.out = npl::test::ReadWholeFile(folder.Path() / "tool.out");
    run.err = npl::test::ReadWholeFile(folder.Path() / "tool.err");
    std::filesystem::remove(folder.Path() / "tool.out");
    std::filesystem::remove(folder.Path() / "tool.err");
    return run;
}

#if defined(NPL_OVRA_PATH)
/// The archive tool's path, as ProgramPath spells it.
inline std::string ToolPath() { return ProgramPath(NPL_OVRA_PATH); }

/// Runs the archive tool with `arguments`, as RunProgram does.
inline ToolRun RunTool(const npl::test::TempFolder& folder, const std::vector<std::string>& arguments)
{
    return RunProgram(ToolPath(), folder, arguments);
}
#endif

} // namespace archive_tool::test
