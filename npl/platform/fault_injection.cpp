#include "npl/platform/fault_injection.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace npl::platform {

namespace {

struct KindName {
    const char* name;
    FaultKind kind;
};

constexpr KindName kKindNames[] = {
    { "create", FaultKind::FileCreate },
    { "write", FaultKind::FileWrite },
    { "flush", FaultKind::FileFlush },
    { "rename", FaultKind::Rename },
    { "link", FaultKind::Link },
    { "delete", FaultKind::Delete },
    { "times", FaultKind::SetTimes },
    { "folder", FaultKind::FolderCreate },
    { "status", FaultKind::Status },
    { "alloc", FaultKind::HeapAllocation },
};

struct ResultName {
    const char* name;
    FileSystemResult result;
};

constexpr ResultName kResultNames[] = {
    { "disk-full", FileSystemResult::NoSpace },
    { "access-denied", FileSystemResult::AccessDenied },
    { "in-use", FileSystemResult::InUse },
    { "io-error", FileSystemResult::Failed },
};

// Constant-initialised, so that requests made by other files' static constructors before the
// environment is read meet an injection that is off.
std::atomic<bool> armed { false };
std::atomic<int> injectedKind { 0 };
std::atomic<std::uint32_t> injectedStep { 0 };
std::atomic<int> injectedResult { 0 };
std::atomic<std::uint32_t> calls { 0 };
std::atomic<bool> reached { false };
std::atomic<bool> killAtStep { false };
// The follow-up fault: counted only once the fault above was reached.
std::atomic<bool> followArmed { false };
std::atomic<int> followKind { 0 };
std::atomic<std::uint32_t> followStep { 0 };
std::atomic<int> followResult { 0 };
std::atomic<std::uint32_t> followCalls { 0 };
std::atomic<bool> followReached { false };
// Set for a fault taken from the environment: the process then says when it is reached, for
// the test that runs it and cannot look inside.
std::atomic<bool> announce { false };

const char* KindText(FaultKind kind)
{
    for (const KindName& entry : kKindNames)
        if (entry.kind == kind)
            return entry.name;
    return "?";
}

const char* ResultText(FileSystemResult result)
{
    for (const ResultName& entry : kResultNames)
        if (entry.result == result)
            return entry.name;
    return DescribeFileSystemResult(result);
}

// Takes the part of `text` up to the next ':' (or its end), moving past the ':'.
bool TakePart(const char*& text, const char*& part, std::size_t& length)
{
    if (text == nullptr)
        return false;
    part = text;
    const char* colon = std::strchr(text, ':');
    length = colon == nullptr ? std::strlen(text) : static_cast<std::size_t>(colon - text);
    text = colon == nullptr ? nullptr : colon + 1;
    return length > 0;
}

bool Matches(const char* part, std::size_t length, const char* name)
{
    return std::strlen(name) == length && std::strncmp(part, name, length) == 0;
}

// Disarmed while the setting changes, so that no request meets half of it.
void Arm(FaultKind kind, std::uint32_t step, FileSystemResult result, bool kill)
{
    armed.store(false);
    followArmed.store(false);
    followReached.store(false);
    injectedKind.store(static_cast<int>(kind));
    injectedStep.store(step);
    injectedResult.store(static_cast<int>(result == FileSystemResult::Ok ? FileSystemResult::Failed : result));
    killAtStep.store(kill);
    calls.store(0);
    reached.store(false);
    armed.store(step != 0, std::memory_order_release);
}

// Reads NPL_INJECT_FAULT once, before main.
struct EnvironmentFault {
    EnvironmentFault()
    {
        const char* text = std::getenv("NPL_INJECT_FAULT");
        if (text == nullptr || text[0] == '\0')
            return;
        FaultSetting setting;
        if (!ParseFaultSetting(text, &setting)) {
            std::fprintf(stderr, "npl: NPL_INJECT_FAULT=\"%s\" is not kind:N:error; no fault injected\n", text);
            return;
        }
        announce.store(true);
        Arm(setting.kind, setting.step, setting.result, setting.kill);
        std::atexit(ReportUnreached);
    }

    // A run that ends without reaching its fault says how many requests of the kind it made:
    // the number of steps a test has to fail in turn.
    static void ReportUnreached()
    {
        if (reached.load())
            return;
        std::fprintf(
            stderr, "npl: injected fault not reached: %u calls of the kind\n", static_cast<unsigned>(calls.load()));
        std::fflush(stderr);
    }
};

const EnvironmentFault environmentFault;

} // namespace

FileSystemResult TakeInjectedFault(FaultKind kind)
{
    // Checked before the first fault is taken, so that the first fault's own request is not
    // counted as one after it.
    if (followArmed.load(std::memory_order_acquire) && reached.load()
        && followKind.load(std::memory_order_relaxed) == static_cast<int>(kind)
        && followCalls.fetch_add(1) + 1 == followStep.load(std::memory_order_relaxed)) {
        followReached.store(true);
        return static_cast<FileSystemResult>(followResult.load(std::memory_order_relaxed));
    }
    if (!armed.load(std::memory_order_acquire)
        || injectedKind.load(std::memory_order_relaxed) != static_cast<int>(kind))
        return FileSystemResult::Ok;
    const std::uint32_t call = calls.fetch_add(1) + 1;
    if (call != injectedStep.load(std::memory_order_relaxed))
        return FileSystemResult::Ok;
    const auto result = static_cast<FileSystemResult>(injectedResult.load(std::memory_order_relaxed));
    const bool kill = killAtStep.load();
    reached.store(true);
    if (announce.load()) {
        std::fprintf(stderr, "npl: injected fault reached: %s:%u:%s\n", KindText(kind), static_cast<unsigned>(call),
            kill ? "kill" : ResultText(result));
        std::fflush(stderr);
    }
    if (kill)
        KillThisProcess();
    return result;
}

void InjectFault(FaultKind kind, std::uint32_t step, FileSystemResult result) { Arm(kind, step, result, false); }

void InjectKill(FaultKind kind, std::uint32_t step) { Arm(kind, step, FileSystemResult::Failed, true); }

void InjectFollowUpFault(FaultKind kind, std::uint32_t step, FileSystemResult result)
{
    followArmed.store(false);
    followKind.store(static_cast<int>(kind));
    followStep.store(step);
    followResult.store(static_cast<int>(result == FileSystemResult::Ok ? FileSystemResult::Failed : result));
    followCalls.store(0);
    followReached.store(false);
    followArmed.store(step != 0, std::memory_order_release);
}

std::uint32_t FollowUpFaultCalls() { return followCalls.load(); }

bool FollowUpFaultReached() { return followReached.load(); }

std::uint32_t InjectedFaultCalls() { return calls.load(); }

bool InjectedFaultReached() { return reached.load(); }

bool ParseFaultSetting(const char* text, FaultSetting* setting)
{
    const char* part = nullptr;
    std::size_t length = 0;
    if (!TakePart(text, part, length))
        return false;
    bool known = false;
    for (const KindName& entry : kKindNames)
        if (Matches(part, length, entry.name)) {
            setting->kind = entry.kind;
            known = true;
        }
    if (!known || !TakePart(text, part, length) || length > 10)
        return false;
    std::uint64_t step = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (part[i] < '0' || part[i] > '9')
            return false;
        step = step * 10 + static_cast<std::uint64_t>(part[i] - '0');
    }
    if (step == 0 || step > 0xFFFFFFFFu)
        return false;
    setting->step = static_cast<std::uint32_t>(step);
    // The last part, which the heap's kind ignores, still must be one of the errors.
    if (!TakePart(text, part, length) || text != nullptr)
        return false;
    setting->kill = Matches(part, length, "kill");
    if (setting->kill)
        return true;
    for (const ResultName& entry : kResultNames)
        if (Matches(part, length, entry.name)) {
            setting->result = entry.result;
            return true;
        }
    return false;
}

} // namespace npl::platform
