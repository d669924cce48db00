/*
 * Implements the crash reporter: ExceptionReportFilter, installed through the platform's
 * unhandled-fault hook, answers each fault with kFaultContinueExecution or kFaultContinueSearch.
 * Single-step traps and confirmed breakpoints are settled at once; other faults first pass through
 * ShouldRetry, which resumes a repeated fault after a short pause, and only then reach Report.
 * Report asks the user through the replaceable `dialogs` and, on Yes, fills the chosen file
 * through WriteCrashLog, which writes the header, optional 64-bit registers and hex dumps made by
 * WriteMemoryDump. Every memory read goes through ReadProcessBytes, so an unreadable address ends
 * a dump instead of faulting again.
 */
#include "npl/runtime/crash_report.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "npl/platform/disk_file.h"
#include "npl/platform/process.h"
#include "npl/runtime/crash_report_texts.h"

using namespace npl::platform;

namespace {

// Bit 8 of the flags register, the trap flag; clearing it in the record stops further single-step
// traps once the flags are written back to the context.
constexpr std::uint64_t kTrapFlag = 0x100;
constexpr unsigned char kBreakpointInstruction = 0xCC;
constexpr std::uint32_t kRetryPause = 10; // milliseconds
// With the retry of a fault's first occurrence this gives nine resumes of the same fault, and the
// tenth is reported; see ShouldRetry.
constexpr std::uint32_t kRetriesBeforeReport = 8; // after the first one
constexpr std::uint32_t kEndedByUser = 0xFFFFFFFF;
constexpr std::uint32_t kLogPathCapacity = 1024;

// The default answerer, showing real message boxes and the save dialog; SetCrashReportDialogs can
// swap it out of `dialogs`.
class SystemDialogs final : public CrashReportDialogs {
public:
    int Ask(const char* caption, const char* text, ReportButtons buttons) override
    {
        return ShowReportBox(caption, text, buttons);
    }
    bool ChooseLogFile(char* path, std::uint32_t capacity) override
    {
        return AskSaveFileName({ kSaveTitle, "error log file (*.log)", "*.log", "log" }, path, capacity);
    }
};

SystemDialogs systemDialogs;
CrashReportDialogs* dialogs = &systemDialogs;

// The last fault that was retried. Only the thread that finds `entries` at 0 touches it.
struct RetryState {
    std::uint64_t ip = 0;
    std::uint32_t code = 0;
    std::uint32_t thread = 0;
    std::uint32_t repeats = 0;
};
RetryState retry;
// Counts the threads inside ShouldRetry; a thread that arrives while another is already inside
// gets no retry and goes straight to the report.
std::atomic<std::uint32_t> entries { 0 };

bool ShouldRetry(const FaultRecord& record)
{
    bool retryIt = false;
    if (entries.fetch_add(1) == 0) {
        std::uint32_t thread = CurrentThreadId();
        // A repeat has the last fault's instruction pointer, code and thread. Trace: a new fault
        // is retried with repeats 0; the next eight repeats raise it to 8 and are retried; the
        // tenth finds 8, is not retried and resets repeats to 0, so a repeat after the report
        // starts a fresh round of retries.
        if (record.registers.ip == retry.ip && record.code == retry.code && thread == retry.thread) {
            retryIt = retry.repeats < kRetriesBeforeReport;
            retry.repeats = retryIt ? retry.repeats + 1 : 0;
        } else {
            retry = { record.registers.ip, record.code, thread, 0 };
            retryIt = true;
        }
    }
    // Dropped on every path, so a later fault can take the retry path again.
    entries.fetch_sub(1);
    return retryIt;
}

class LogFile final : public DumpOutput {
public:
    explicit LogFile(DiskFileHandle handle)
        : handle_(handle)
    {
    }
    // A failed write is dropped without notice, and the dump goes on with the next line.
    void Write(const void* data, std::uint32_t size) override { (void)WriteDiskFile(handle_, data, size); }

private:
    DiskFileHandle handle_;
};

void WriteText(DumpOutput& file, const char* text) { file.Write(text, static_cast<std::uint32_t>(std::strlen(text))); }

// Registers appear in the report's layout with their low 32 bits.
unsigned Low(std::uint64_t value) { return static_cast<unsigned>(value); }

int Report(FaultRecord& record)
{
    const FaultRegisters& r = record.registers;
    char text[1024];
    // Only the low 32 bits of the instruction pointer reach the box, beside the code segment.
    std::snprintf(text, sizeof text, kReportText, ExceptionTypeName(record.code), r.cs, Low(r.ip));
    int answer = dialogs->Ask(kCaption, text, ReportButtons::YesNoCancel);
    if (answer == kAnswerNo)
        return kFaultContinueExecution;
    // A box that could not be shown ends the program like Cancel: continuing would only
    // fault again and again.
    if (answer != kAnswerYes)
        EndProcessNow(kEndedByUser);

    char path[kLogPathCapacity] = {};
    // A cancelled save dialog gives up on the log and leaves the fault to the system.
    if (!dialogs->ChooseLogFile(path, sizeof path))
        return kFaultContinueSearch;
    {
        // CreateAlways replaces any existing file of that name; the inner block ends `file` and
        // `log` before the final question is asked.
        const DiskFile file = OpenDiskFile(path, DiskAccessWrite, 0, DiskCreation::CreateAlways);
        if (!file.IsOpen())
            return kFaultContinueSearch;
        LogFile log(file.Get());
        WriteCrashLog(log, record);
    }
    // After the log, Yes resumes the faulting code and any other answer lets the system end the
    // process.
    return dialogs->Ask(kCaption, kSavedText, ReportButtons::YesNo) == kAnswerYes ? kFaultContinueExecution
                                                                                  : kFaultContinueSearch;
}

// Pointers to members let one table drive both the register dumps and the pointer-following pass;
// the labels keep the 32-bit register names on every build.
struct DataRegister {
    const char* label;
    std::uint64_t FaultRegisters::*value;
};
constexpr DataRegister kDataRegisters[] = {
    { "EAX+0000H", &FaultRegisters::ax },
    { "EBX+0000H", &FaultRegisters::bx },
    { "ECX+0000H", &FaultRegisters::cx },
    { "EDX+0000H", &FaultRegisters::dx },
    { "ESI+0000H", &FaultRegisters::si },
    { "EDI+0000H", &FaultRegisters::di },
    { "EBP+0000H", &FaultRegisters::bp },
};

// Values up to 0xFFFF are small numbers, not addresses worth a dump.
constexpr std::uint64_t kLargestSmallValue = 0xFFFF;

// Reached only when kWideRegisters is set; prints the full 64-bit values that the header shows cut
// to 32 bits.
void WriteWideRegisters(DumpOutput& file, const FaultRegisters& r)
{
    char text[1024];
    using W = unsigned long long;
    std::snprintf(text, sizeof text,
        "%sRIP = %016llX, RFLAGS = %08X\r\n"
        "RAX = %016llX, RBX = %016llX, RCX = %016llX, RDX = %016llX\r\n"
        "RSI = %016llX, RDI = %016llX, RBP = %016llX, RSP = %016llX\r\n"
        "R8  = %016llX, R9  = %016llX, R10 = %016llX, R11 = %016llX\r\n"
        "R12 = %016llX, R13 = %016llX, R14 = %016llX, R15 = %016llX\r\n\r\n\r\n",
        kWideRegisterHeading, W(r.ip), Low(r.flags), W(r.ax), W(r.bx), W(r.cx), W(r.dx), W(r.si), W(r.di), W(r.bp),
        W(r.sp), W(r.r8), W(r.r9), W(r.r10), W(r.r11), W(r.r12), W(r.r13), W(r.r14), W(r.r15));
    WriteText(file, text);
}

} // namespace

void SetCrashReportDialogs(CrashReportDialogs* replacement)
{
    // A null replacement restores the system dialogs, so `dialogs` is never null.
    dialogs = replacement != nullptr ? replacement : &systemDialogs;
}

void InstallExceptionReportFilter() { InstallUnhandledFaultFilter(ExceptionReportFilter); }

int ExceptionReportFilter(FaultRecord* record)
{
    FaultRegisters& r = record->registers;
    if (record->code == FaultSingleStep) {
        // The record's flags are copied back into the thread context, so this ends the stepping;
        // the fault resumes without a report.
        r.flags &= ~kTrapFlag;
        return kFaultContinueExecution;
    }
    if (record->code == FaultBreakpoint) {
        char text[256];
        std::snprintf(text, sizeof text, kBreakpointText, Low(record->address));
        // No, or a box that could not be shown, leaves the breakpoint to the system.
        if (dialogs->Ask(kCaption, text, ReportButtons::YesNo) != kAnswerYes)
            return kFaultContinueSearch;
        unsigned char instruction = 0;
        // Only a byte that really is the breakpoint instruction moves the instruction pointer past
        // it; if the byte cannot be read or differs, execution resumes at the same address.
        if (ReadProcessBytes(r.ip, &instruction, 1) && instruction == kBreakpointInstruction)
            ++r.ip;
        return kFaultContinueExecution;
    }
    // An in-page error, too, is retried only as long as any other fault: one that persists
    // would otherwise keep the thread faulting for ever.
    if (ShouldRetry(*record)) {
        // The pause gives a passing condition time to clear before the same instruction runs
        // again.
        SleepMilliseconds(kRetryPause);
        return kFaultContinueExecution;
    }
    return Report(*record);
}

void WriteCrashLog(DumpOutput& file, const FaultRecord& record)
{
    const FaultRegisters& r = record.registers;
    char module[kLogPathCapacity];
    GetMainModulePath(module, sizeof module);
    // Room for the module path plus the rest of the formatted header text.
    char header[sizeof module + 1024];
    std::snprintf(header, sizeof header, kLogHeader, module, CurrentThreadId(), record.code,
        ExceptionTypeName(record.code), r.cs, Low(r.ip), Low(r.ax), Low(r.bx), Low(r.cx), Low(r.dx), Low(r.si),
        Low(r.di), Low(r.bp), Low(r.sp), r.ds, r.es, r.fs, r.gs, r.ss);
    WriteText(file, header);
    if (kWideRegisters)
        WriteWideRegisters(file, r);

    WriteText(file, kCodeDumpHeading);
    // From 256 bytes before the instruction pointer to 256 after, with the line at the instruction
    // pointer carrying the label.
    WriteMemoryDump(file, r.ip, "EIP+0000H", -256, 256);
    WriteText(file, kStackDumpHeading);
    // Starts at the stack pointer and covers 512 bytes upward.
    WriteMemoryDump(file, r.sp, "ESP+0000H", 0, 512);
    WriteText(file, kDataDumpHeading);
    for (const DataRegister& data : kDataRegisters) {
        // Registers at or below 0xFFFF get no dump. Example: ECX = 0x10 is skipped, while ESI =
        // 0x00403000 gets 256 bytes.
        if (r.*data.value > kLargestSmallValue)
            WriteMemoryDump(file, r.*data.value, data.label, 0, 256);
    }
    // What the registers point at may itself hold addresses: the first eight stored
    // pointers of each are followed one step.
    for (const DataRegister& data : kDataRegisters) {
        std::uint64_t address = r.*data.value;
        if (address <= kLargestSmallValue)
            continue;
        // Eight consecutive pointer-sized words are read at each register's address, and each word
        // above 0xFFFF is dumped for 128 bytes under its own value as label. Example on 32-bit:
        // EBX = 0x00501000 with 0x00602000 stored at 0x00501004 gives a dump labelled 00602000H.
        for (std::uint64_t i = 0; i < 8; ++i) {
            std::uintptr_t stored = 0;
            // An unreadable word is skipped, so one bad pointer does not stop the others.
            if (!ReadProcessBytes(address + i * sizeof stored, &stored, sizeof stored) || stored <= kLargestSmallValue)
                continue;
            char label[24];
            std::snprintf(label, sizeof label, "%08llXH", static_cast<unsigned long long>(stored));
            WriteMemoryDump(file, stored, label, 0, 128);
        }
    }
}

bool WriteMemoryDump(DumpOutput& file, std::uint64_t base, const char* label, std::int32_t first, std::int32_t end)
{
    // Offsets step by 16 from `first`, so the labelled line appears only when zero lies on that
    // grid within the range. Example: base 0x401000 and first -256 start the lines at 0x400F00,
    // and the line at 0x401000 carries `label`.
    for (std::int64_t offset = first; offset < end; offset += 16) {
        std::uint64_t at = base + static_cast<std::uint64_t>(offset);
        unsigned char bytes[16];
        // The first unreadable line ends the dump with false, without the closing blank lines;
        // lines already written stay in the file.
        if (!ReadProcessBytes(at, bytes, sizeof bytes))
            return false;
        char line[128];
        int length = offset == 0 ? std::snprintf(line, sizeof line, "%9s : ", label)
                                 : std::snprintf(line, sizeof line, "%08llXH : ", static_cast<unsigned long long>(at));
        // Each line holds the 16 bytes in hex, four spaces, then the same bytes as characters,
        // with bytes below 0x20 shown as dots and higher bytes written as they are.
        for (unsigned char byte : bytes)
            length += std::snprintf(line + length, sizeof line - length, "%02X ", byte);
        length += std::snprintf(line + length, sizeof line - length, "    ");
        for (unsigned char byte : bytes)
            line[length++] = byte < 0x20 ? '.' : static_cast<char>(byte);
        // A trailing space and CRLF end each line, as CRLF does throughout the log.
        line[length++] = ' ';
        line[length++] = '\r';
        line[length++] = '\n';
        file.Write(line, static_cast<std::uint32_t>(length));
    }
    WriteText(file, "\r\n\r\n");
    return true;
}

const char* ExceptionTypeName(std::uint32_t code)
{
    // A linear search where the first entry with the code wins; codes not listed get
    // kUnknownExceptionName.
    for (const ExceptionName& entry : kExceptionNames) {
        if (entry.code == code)
            return entry.name;
    }
    return kUnknownExceptionName;
}
