// What the patcher tells the player, in Japanese as 8-bit text in code page 932 (the code page
// of the systems the patcher is made for): the outcomes of a run, the question before a stop,
// the command-line help, and the cause of a failure with what the player can do about it.
#pragma once

#include <cstdint>
#include <string>

#include "archive/extraction/safe_extraction.h"

namespace patcher {

extern const char kNotInstalledText[];
extern const char kNoPatchDataText[];
/// The first line of every failure box.
extern const char kPatchFailedText[];
extern const char kPatchAppliedText[];
extern const char kAnotherPatchRunningText[];
extern const char kPatchStoppedText[];
extern const char kStopQuestionText[];
/// Followed by the argument that was not understood, then the help.
extern const char kBadCommandLineText[];
/// The options and exit codes, for /?.
extern const char kUsageText[];

/// The cause of a failure of `kind` and what to do about it. NoSpace gets the general text
/// here; CauseText words it with the drive and the room needed.
[[nodiscard]] const char* KindText(extraction::ProblemKind kind);

/// The cause of `problem` and what to do, in code page 932: for a shortage of room with the
/// drive of `installFolder` and the megabytes still needed (rounded up).
[[nodiscard]] std::string CauseText(const extraction::ExtractionProblem& problem, const std::u16string& installFolder);

/// The failure box: the fixed first line, then the file (below the install folder, with '\'),
/// the cause and what to do, and the log's path.
[[nodiscard]] std::string FailureMessage(
    const extraction::ExtractionProblem& problem, const std::u16string& installFolder, const std::u16string& logPath);

/// `text` in code page 932; a character the code page lacks becomes '?'.
[[nodiscard]] std::string ToCodePage932(const std::u16string& text);

} // namespace patcher
