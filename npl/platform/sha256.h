// SHA-256 digests from the operating system's own cryptography (the system's hashing provider
// on Windows, the installed crypto library elsewhere), never from code of ours: a digest that
// guards what a patcher writes into a game folder must be the standard one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace npl::platform {

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

/// A digest computed over bytes given in pieces. A failure of the system's provider (it could
/// not be loaded, it ran out of memory) makes every later call fail too, so a caller checks
/// only Finish's answer.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    /// Adds `size` bytes at `data` (null only when `size` is 0). False after any failure.
    bool Update(const void* data, std::size_t size);
    /// The digest of every byte added so far into `digest`; the object takes no more bytes
    /// afterwards. False, with `digest` untouched, after any failure.
    [[nodiscard]] bool Finish(Sha256Digest* digest);

private:
    struct State;
    State* state_ = nullptr; ///< null once a failure was met or Finish was called
};

/// The digest of the `size` bytes at `data` in one call; false when the provider fails.
[[nodiscard]] bool ComputeSha256(const void* data, std::size_t size, Sha256Digest* digest);

} // namespace npl::platform
