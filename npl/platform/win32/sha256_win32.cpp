// SHA-256 by the system's cryptography provider (bcrypt).
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <new>

#include "npl/platform/sha256.h"

namespace npl::platform {

// Owns the provider and hash handles; the hash is destroyed before the provider it was made from.
struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;

    ~State()
    {
        if (hash != nullptr)
            BCryptDestroyHash(hash);
        if (algorithm != nullptr)
            BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

namespace {

// NTSTATUS values are negative for errors, so zero and positive codes count as success.
bool Succeeded(NTSTATUS status) { return status >= 0; }

} // namespace

Sha256::Sha256()
{
    auto* state = new (std::nothrow) State;
    if (state == nullptr)
        return;
    // The provider keeps the hash object's memory itself when none is given (Windows 7 on).
    if (!Succeeded(BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))
        || !Succeeded(BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0))) {
        // On failure the partial State is freed and state_ is not set.
        delete state;
        return;
    }
    state_ = state;
}

Sha256::~Sha256() { delete state_; }

bool Sha256::Update(const void* data, std::size_t size)
{
    if (state_ == nullptr)
        return false;
    // The provider takes a 32-bit count per call.
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // At most 0x40000000 bytes per call keeps the count within ULONG; 3 GiB of input takes
        // three calls.
        auto piece = static_cast<ULONG>(std::min<std::size_t>(size, 0x40000000));
        if (!Succeeded(BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), piece, 0))) {
            // A failed chunk discards the whole hash, so the object stays unusable.
            delete state_;
            state_ = nullptr;
            return false;
        }
        bytes += piece;
        size -= piece;
    }
    return true;
}

bool Sha256::Finish(Sha256Digest* digest)
{
    if (state_ == nullptr)
        return false;
    Sha256Digest result;
    bool ok = Succeeded(BCryptFinishHash(state_->hash, result.data(), static_cast<ULONG>(result.size()), 0));
    // Finishing ends the object whatever the outcome; a later Update or Finish returns false.
    delete state_;
    state_ = nullptr;
    // On failure `digest` is left as it was.
    if (ok)
        *digest = result;
    return ok;
}

} // namespace npl::platform
