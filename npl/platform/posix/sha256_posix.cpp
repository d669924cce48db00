// SHA-256 by the installed libcrypto's message-digest interface.
#include <openssl/evp.h>

#include <new>

#include "npl/platform/sha256.h"

namespace npl::platform {

// Holds the digest context; a null state_ marks an object that failed to start or has already
// finished, so every later call returns false.
struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
};

// Every failure here frees the context and leaves state_ null.
Sha256::Sha256()
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr)
        return;
    if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        return;
    }
    state_ = new (std::nothrow) State { context };
    if (state_ == nullptr)
        EVP_MD_CTX_free(context);
}

Sha256::~Sha256()
{
    if (state_ != nullptr) {
        EVP_MD_CTX_free(state_->context);
        delete state_;
    }
}

bool Sha256::Update(const void* data, std::size_t size)
{
    if (state_ == nullptr)
        return false;
    // An empty update succeeds without calling libcrypto.
    if (size == 0)
        return true;
    if (EVP_DigestUpdate(state_->context, data, size) == 1)
        return true;
    // A failed update drops the context, so the hash cannot go on from a half-fed state.
    EVP_MD_CTX_free(state_->context);
    delete state_;
    state_ = nullptr;
    return false;
}

bool Sha256::Finish(Sha256Digest* digest)
{
    if (state_ == nullptr)
        return false;
    Sha256Digest result;
    unsigned int length = 0;
    // The context is freed whether or not finishing worked, so Finish works once; the digest is
    // written only on success and only when it has the full SHA-256 size.
    bool ok = EVP_DigestFinal_ex(state_->context, result.data(), &length) == 1 && length == result.size();
    EVP_MD_CTX_free(state_->context);
    delete state_;
    state_ = nullptr;
    if (ok)
        *digest = result;
    return ok;
}

} // namespace npl::platform
