// A patcher's executable image: a stub (the patcher program without a patch) and the resources
// a patch puts into it, the archive and its SHA-256 digest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "npl/platform/sha256.h"

namespace velmora_patch {

/// Where the patcher looks for its archive: the type is the name "RT_RCDATA" (not the
/// predefined type 10), in Japanese (1041). The digest sits beside it as 32 raw bytes.
inline constexpr char kArchiveType[] = "RT_RCDATA";
inline constexpr char kArchiveName[] = "IDR_ARCHIVE";
inline constexpr char kDigestName[] = "IDR_ARCHIVE_SHA256";
inline constexpr std::uint16_t kArchiveLanguage = 1041;

/// Whether the `size`-byte image at `image` can take a patch. Empty when it can; otherwise a
/// phrase for the user: not a PE image, damaged, signed (a signature would no longer match the
/// changed image), a library rather than a program, or a program without the patcher's main
/// dialog (so not a patcher stub).
[[nodiscard]] std::string CheckStub(const std::uint8_t* image, std::size_t size);

/// True when the image's security directory holds a signature (an Authenticode certificate
/// table); false for one without, or headers that cannot be read.
[[nodiscard]] bool HasSignature(const std::uint8_t* image, std::size_t size);

/// Writes into `output` the stub with `archive` (`archiveSize` bytes) and `digest` as its
/// patch resources, replacing any the stub carried. Empty on success; otherwise a phrase
/// saying why the image could not be written, and `output` is untouched.
[[nodiscard]] std::string EmbedArchive(const std::vector<std::uint8_t>& stub, const std::uint8_t* archive,
    std::uint32_t archiveSize, const npl::platform::Sha256Digest& digest, std::vector<std::uint8_t>* output);

} // namespace velmora_patch
