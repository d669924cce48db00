// The one way the tool's commands and their helpers report a failure: a line for the error
// stream, stored where the caller asked, and false.
#pragma once

#include <string>
#include <utility>

namespace archive_tool {

/// Stores `message` in `error` and returns false.
inline bool Fail(std::string& error, std::string message)
{
    error = std::move(message);
    return false;
}

} // namespace archive_tool
