// Reading a whole input file and writing the patcher in one piece: under a temporary name
// beside the destination, put in its place only when complete (and signed, when asked).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velmora_patch {

/// The bytes of the file at `path` into `bytes`; false with `error` set when it cannot be read
/// or is larger than a PE image can be (4 GiB).
[[nodiscard]] bool ReadWholeFile(
    const std::filesystem::path& path, const std::string& shown, std::vector<std::uint8_t>& bytes, std::string& error);

/// Called with the temporary file, complete and closed, before it takes the destination's
/// place: it may rewrite the file (sign it). Empty when it succeeded, else the reason.
using FinishStep = std::function<std::string(const std::filesystem::path& temporary)>;

/// Writes `bytes` to `destination` by way of a temporary file that replaces it only when
/// complete, after `finish` (when given) succeeded and the file reached the disk. A failure
/// leaves the destination as it was and no temporary file behind. `shown` names the
/// destination in messages.
[[nodiscard]] bool WriteReplacing(const std::filesystem::path& destination, const std::string& shown,
    const std::vector<std::uint8_t>& bytes, const FinishStep& finish, std::string& error);

} // namespace velmora_patch
