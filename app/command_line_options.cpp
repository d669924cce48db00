/*
 * Parses the patcher's arguments into options and maps run outcomes to exit codes.
 * ParseCommandLine tests each argument against the option names through IsOption and checks a
 * folder value with IsAbsoluteWindowsPath. A first pass sets only the silent flag, before anything
 * can fail, so a rejected command line still knows whether to stay quiet.
 */
#include "app/command_line_options.h"

namespace patcher {

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; }

/// Whether `argument` is the option `name` (lower case, without its leading character); for an
/// option with a value (`name` ends in '='), the value is stored in `value`.
bool IsOption(const std::u16string& argument, std::u16string_view name, std::u16string* value = nullptr)
{
    // The argument must hold the leading character plus every letter of the name, so '/dir=' on
    // its own is long enough and gives an empty value.
    if (argument.size() < 1 + name.size() || (argument[0] != u'/' && argument[0] != u'-'))
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (Lower(argument[1 + i]) != name[i])
            return false;
    }
    // A valued option takes everything after the name in its original case: '/DIR=C:\x' yields
    // 'C:\x'.
    if (value != nullptr) {
        *value = argument.substr(1 + name.size());
        return true;
    }
    // A plain option must end right after its name, so '/silentx' is not '/silent'.
    return argument.size() == 1 + name.size();
}

} // namespace

bool ParseCommandLine(const std::vector<std::u16string>& arguments, CommandLineOptions& options, std::u16string& bad)
{
    options = CommandLineOptions {};
    bad.clear();
    for (const std::u16string& argument : arguments) {
        if (IsOption(argument, u"silent"))
            options.silent = true;
    }
    bool seenSilent = false;
    bool seenHelp = false;
    bool seenFolder = false;
    bool seenLog = false;
    for (const std::u16string& argument : arguments) {
        std::u16string value;
        bool ok = true;
        if (IsOption(argument, u"silent")) {
            ok = !seenSilent;
            seenSilent = true;
        } else if (IsOption(argument, u"?") || IsOption(argument, u"help")) {
            ok = !seenHelp;
            seenHelp = true;
            options.help = true;
        } else if (IsOption(argument, u"dir=", &value)) {
            // The flag and value are stored even when rejected; only the return value says whether
            // the options can be used.
            ok = !seenFolder && IsAbsoluteWindowsPath(value);
            seenFolder = true;
            options.folder = value;
        } else if (IsOption(argument, u"log=", &value)) {
            ok = !seenLog && !value.empty();
            seenLog = true;
            options.logPath = value;
        } else {
            // Anything that is not a known option is rejected, including a bare word without '/'
            // or '-'.
            ok = false;
        }
        if (!ok) {
            bad = argument;
            return false;
        }
    }
    return true;
}

int ExitCodeOf(PatchOutcome outcome, extraction::ProblemKind kind)
{
    switch (outcome) {
    case PatchOutcome::Applied:
        return kExitApplied;
    case PatchOutcome::NotInstalled:
        return kExitNotInstalled;
    case PatchOutcome::NoPatchData:
        return kExitNoPatchData;
    case PatchOutcome::Stopped:
        return kExitStopped;
    case PatchOutcome::AnotherRunRunning:
        return kExitFailed;
    case PatchOutcome::Failed:
        // A failure caused by damaged data gets the same code as missing data, so a launcher sees
        // one code for unusable patch data.
        return kind == extraction::ProblemKind::DamagedData ? kExitNoPatchData : kExitFailed;
    }
    return kExitFailed;
}

bool IsAbsoluteWindowsPath(const std::u16string& path)
{
    const bool drive = path.size() >= 3
        && ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) && path[1] == u':'
        && IsSeparator(path[2]);
    // A network path needs exactly two leading separators followed by a non-separator, so three in
    // a row fail.
    const bool network = path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2]);
    return drive || network;
}

} // namespace patcher
