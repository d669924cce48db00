// The patcher's log: plain text in UTF-8, appended to by every run, one line per fact, each
// beginning with the local date and time, so that a player can send it to the publisher's
// support desk.
#pragma once

#include <ctime>
#include <string>

namespace patcher {

/// The log's file name; it lies in the user's temporary folder unless /log= names another path.
extern const char16_t kLogFileName[];

class PatchLog {
public:
    /// The log at `path` (UTF-16); the file is created by the first line written.
    explicit PatchLog(std::u16string path);

    [[nodiscard]] const std::u16string& Path() const { return path_; }

    /// Appends "YYYY-MM-DD hh:mm:ss text" and a line break. The file is opened for each line,
    /// so that what was written stays even when the program is ended. False when the file
    /// cannot be opened or written; a run goes on without its log.
    bool Write(const std::u16string& text);

private:
    std::u16string path_;
};

/// `text` as UTF-8; an unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string Utf8Of(const std::u16string& text);

/// `moment` in local time as "YYYY-MM-DD hh:mm:ss".
[[nodiscard]] std::string LogTimestamp(std::time_t moment);

} // namespace patcher
