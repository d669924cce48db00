/*
 * Copies argv into strings byte for byte, taking the bytes as UTF-8 already, with a null entry
 * becoming an empty string.
 */
#include "npl/platform/command_line.h"

namespace npl::platform {

std::vector<std::string> GetUtf8Arguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return arguments;
}

} // namespace npl::platform
