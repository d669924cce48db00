// Running another program to its end and collecting what it printed: the way the tools hand
// work to a separate program (signing) without a shell between, so that no argument is ever
// read as shell syntax.
#pragma once

#include <string>
#include <vector>

namespace npl::platform {

enum class ChildStart {
    Ran, ///< the program ran to its end; its status and output are set
    NotFound, ///< no program of that name on the search path
    Failed, ///< it could not be started or waited for (out of memory, out of processes)
};

struct ChildResult {
    int exitStatus = -1; ///< the program's exit status; -1 when a signal ended it
    std::string output; ///< what it wrote on its standard output and error streams, interleaved
};

/// Runs `arguments[0]`, looked up on the search path as the system's shell would (on Windows a
/// name without an extension gets ".exe"), with the other arguments as they are (UTF-8). Its
/// standard input is empty; both output streams are collected into `result`. Blocks until the
/// program ends. `arguments` must not be empty.
[[nodiscard]] ChildStart RunChildProcess(const std::vector<std::string>& arguments, ChildResult* result);

} // namespace npl::platform
