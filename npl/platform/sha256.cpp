// The one-call digest, over the platform's incremental one.
#include "npl/platform/sha256.h"

namespace npl::platform {

bool ComputeSha256(const void* data, std::size_t size, Sha256Digest* digest)
{
    Sha256 hash;
    hash.Update(data, size);
    return hash.Finish(digest);
}

} // namespace npl::platform
