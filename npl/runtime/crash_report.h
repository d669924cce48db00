// The crash reporter: the process's filter of last resort for faults. It dismisses stray
// single-step traps, lets the user step over breakpoints, retries faults that may pass, and
// otherwise asks the user whether to save a log of registers and memory, continue or end.
#pragma once

#include <cstdint>

#include "npl/platform/report_dialogs.h"
#include "npl/platform/unhandled_fault.h"

/// Where the log goes, one Write per dump line.
class DumpOutput {
public:
    virtual void Write(const void* data, std::uint32_t size) = 0;

protected:
    ~DumpOutput() = default;
};

/// The crash reporter's questions to the user. Texts are 8-bit in code page 932.
class CrashReportDialogs {
public:
    /// kAnswerYes, kAnswerNo or (YesNoCancel only) kAnswerCancel.
    virtual int Ask(const char* caption, const char* text, npl::platform::ReportButtons buttons) = 0;
    /// The path of the log file to write, zero-terminated in `path`; false when cancelled.
    virtual bool ChooseLogFile(char* path, std::uint32_t capacity) = 0;

protected:
    ~CrashReportDialogs() = default;
};

/// Replaces the system's boxes and save dialog (null: back to them). Tests answer this way.
void SetCrashReportDialogs(CrashReportDialogs* dialogs);

/// Makes ExceptionReportFilter the process's unhandled-fault filter.
void InstallExceptionReportFilter();

/// Decides about one unhandled fault: kFaultContinueExecution (resume, with the instruction
/// pointer or flags possibly changed in `record`) or kFaultContinueSearch (the system ends
/// the process). Cancel in the report box ends the process at once with 0xFFFFFFFF.
int ExceptionReportFilter(npl::platform::FaultRecord* record);

/// The name the report gives an exception code; codes without one of their own get "無効例外".
[[nodiscard]] const char* ExceptionTypeName(std::uint32_t code);

/// Writes the log of `record`: header with registers, code, stack and data dumps.
void WriteCrashLog(DumpOutput& file, const npl::platform::FaultRecord& record);

/// Appends a hex dump of the bytes from base + first to base + end, 16 to a line, to `file`,
/// then an empty line pair. Memory that cannot be read ends the dump at that line, without
/// the closing pair; the result then is false.
bool WriteMemoryDump(DumpOutput& file, std::uint64_t base, const char* label, std::int32_t first, std::int32_t end);
