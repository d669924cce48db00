// The patch maker's commands. Each returns the process exit status (those of the archive tool:
// 0 success, 1 failure, 2 a bad command line) and, on failure, one line for the error stream
// in `error`.
#pragma once

#include <cstdint>
#include <string>

#include "archive/file_info.h"
#include "tools/archive_tool/commands.h"

namespace velmora_patch {

using archive_tool::kExitFailure;
using archive_tool::kExitSuccess;
using archive_tool::kExitUsage;

struct MakeOptions {
    std::string stub; ///< the patcher without a patch, as given on the command line (UTF-8)
    std::string from; ///< the folder packed as the patch; empty when oldTree and newTree are given
    std::string oldTree; ///< with newTree: the patch is what changed from oldTree to newTree
    std::string newTree;
    std::string output;
    std::uint32_t encodeType = FileInfo::EncodeRaw;
    std::string certificate; ///< a PKCS#12 file to sign the output with; empty: unsigned
    std::string passwordFile; ///< holds the certificate's pass phrase; empty: none
    bool noProgress = false;
};

struct DiffOptions {
    std::string oldTree;
    std::string newTree;
    std::string output; ///< the folder that receives the new and changed files; must not exist or be empty
};

struct VerifyOptions {
    std::string patcher;
    std::string trustedCertificates; ///< PEM file of certificates the signature may chain to; empty: the system's
    bool noProgress = false;
};

[[nodiscard]] int RunMake(const MakeOptions& options, std::string& error);
[[nodiscard]] int RunDiff(const DiffOptions& options, std::string& error);
[[nodiscard]] int RunVerify(const VerifyOptions& options, std::string& error);

} // namespace velmora_patch
