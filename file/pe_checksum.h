// The checksum of a PE image's optional header (the CheckSum field).
#pragma once

#include <cstddef>
#include <cstdint>

namespace npl::pe {

/// The image checksum of the `size` bytes at `image`, whose CheckSum field lies at file offset
/// `checkSumField` and counts as zero: the file's 16-bit little-endian words (an odd last byte
/// as a word of its own) summed with the carries folded back in, then the file's length added.
/// The lengths the format allows stay below 4 GiB, so the sum fits 32 bits.
[[nodiscard]] std::uint32_t ImageChecksum(const std::uint8_t* image, std::size_t size, std::size_t checkSumField);

} // namespace npl::pe
