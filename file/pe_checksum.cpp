#include "file/pe_checksum.h"

namespace npl::pe {

std::uint32_t ImageChecksum(const std::uint8_t* image, std::size_t size, std::size_t checkSumField)
{
    // Adding with the carries folded back in is the same as adding in full and folding at the
    // end: both keep the sum's remainder modulo 0xFFFF, and neither reaches 0 from a non-zero
    // sum. A 64-bit sum of fewer than 2^32 words cannot overflow.
    std::uint64_t sum = 0;
    std::size_t at = 0;
    for (; at + 1 < size; at += 2)
        sum += image[at] | std::uint32_t { image[at + 1] } << 8;
    if (at < size)
        sum += image[at];
    // The field counts as zero: take back what its bytes added, wherever the field lies.
    for (std::size_t i = checkSumField; i < checkSumField + 4 && i < size; ++i)
        sum -= std::uint64_t { image[i] } << (8 * (i & 1));
    while ((sum >> 16) != 0)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + size);
}

} // namespace npl::pe
