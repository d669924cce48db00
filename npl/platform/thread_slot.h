// One pointer per thread under a process-wide slot index, as the library's task records need.
#pragma once

#include <cstdint>

namespace npl::platform {

/// A slot index; kInvalidThreadSlot names no slot.
using ThreadSlot = std::uint32_t;
inline constexpr ThreadSlot kInvalidThreadSlot = 0xFFFFFFFF;

/// A new slot whose value is null on every thread; kInvalidThreadSlot when the system has none left.
[[nodiscard]] ThreadSlot AllocateThreadSlot();
/// Releases `slot`; kInvalidThreadSlot is ignored. The values stored under it are forgotten.
void FreeThreadSlot(ThreadSlot slot);
/// The calling thread's value under `slot`; null when none was stored or the slot is invalid.
[[nodiscard]] void* GetThreadSlotValue(ThreadSlot slot);
/// Stores the calling thread's value under `slot`. False for an invalid slot.
bool SetThreadSlotValue(ThreadSlot slot, void* value);

} // namespace npl::platform
