// Clean-up that must run on every way out of a scope, for a resource that has no owner type of
// its own (a folder listing, a block the system allocated): the step is written once, next to
// the call that made it necessary, and runs even when something in between throws.
#pragma once

#include <utility>

namespace npl::platform {

/// Runs `cleanUp` when the scope ends.
template <typename CleanUp> class ScopeExit {
public:
    explicit ScopeExit(CleanUp cleanUp) noexcept
        : cleanUp_(std::move(cleanUp))
    {
    }
    ~ScopeExit() { cleanUp_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    CleanUp cleanUp_;
};

} // namespace npl::platform
