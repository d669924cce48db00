// Running code that may fault without ending the process: the probes of processor extensions
// execute instructions the processor or the operating system may refuse.
#pragma once

namespace npl::platform {

using GuardedWork = void (*)(void* context);

/// Runs work(context) on the calling thread. True when it returned; false when a processor
/// fault (an illegal or privileged instruction, an access violation, an arithmetic fault)
/// ended it, in which case execution resumes here and the rest of the work is skipped.
/// Whatever the work stored before the fault stays stored (write it through volatile or
/// memory the compiler must keep). The work must not hold locks or other resources that a
/// skipped rest would leave taken. Guards on one thread must not nest.
[[nodiscard]] bool RunGuarded(GuardedWork work, void* context);

} // namespace npl::platform
