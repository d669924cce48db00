// ovra: builds, lists, tests and unpacks archives from the command line.
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

// The command-line parser's header defines objects that are made before main. With too little
// memory for them the runtime cannot even throw (it has no memory for the exception either) and
// ends the program. Until main begins, nothing has been done that needs undoing, and such an end
// is the start failing for want of memory: one line and the failure status, not an abort. This
// comes before that header so that its objects are made after the handler is in place.
[[noreturn]] void StartFailed() noexcept
{
    std::fputs("ovra: not enough memory to start\n", stderr);
    std::_Exit(1);
}

const std::terminate_handler kRuntimeTerminate = std::set_terminate(StartFailed);

} // namespace

#include <CLI/CLI.hpp>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "npl/platform/command_line.h"
#include "tools/archive_tool/commands.h"
#include "tools/archive_tool/entry_name.h"

namespace {

using namespace archive_tool;

// The tables are made when the command line is read, not before main: an allocation that
// fails there is a failure of the run, reported like any other.
std::map<std::string, unsigned> NameCodePages()
{
    return {
        { "cp932", kNamesShiftJis },
        { "932", kNamesShiftJis },
        { "shift_jis", kNamesShiftJis },
        { "utf-8", kNamesUtf8 },
        { "utf8", kNamesUtf8 },
        { "65001", kNamesUtf8 },
    };
}

/// The methods of `create --method` and the encode types they store.
std::map<std::string, std::uint32_t> Methods()
{
    return {
        { "raw", FileInfo::EncodeRaw },
        { "code", FileInfo::EncodeTovraCode },
        { "crypt", FileInfo::EncodeBshfCrypt },
        { "code+crypt", FileInfo::EncodeTovraCrypt },
    };
}

void AddPasswordOption(CLI::App& command, std::string& password, const char* use)
{
    command.add_option("--password", password, use)->option_text("TEXT");
}

void AddNamesOption(CLI::App& command, unsigned& codePage)
{
    command
        .add_option("--names", codePage,
            "Code page of the entry names in the archive: cp932 (the default, as the game's "
            "systems read them) or utf-8")
        ->transform(CLI::CheckedTransformer(NameCodePages(), CLI::ignore_case))
        ->option_text("cp932|utf-8");
}

int Report(int status, const std::string& error)
{
    if (status != kExitSuccess)
        std::fprintf(stderr, "ovra: %s\n", error.empty() ? "failed" : error.c_str());
    return status;
}

int Run(int argc, char** argv)
{
    // UTF-8 on every platform: on Windows the ANSI code page would lose characters of paths.
    std::vector<std::string> arguments = npl::platform::GetUtf8Arguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments)
        pointers.push_back(argument.c_str());

    CLI::App app("Builds, lists, tests and unpacks archives.", "ovra");
    app.require_subcommand(1);
    app.set_version_flag("--version", "ovra 1.0");

    CreateOptions create;
    CLI::App* createCommand = app.add_subcommand(
        "create", "Packs the folder DIR and everything below it into ARCHIVE (replacing it only on success).");
    createCommand->add_option("ARCHIVE", create.archive, "The archive to write")->required();
    createCommand->add_option("DIR", create.folder, "The folder whose contents are packed")->required();
    AddNamesOption(*createCommand, create.namesCodePage);
    createCommand->add_flag("--no-progress", create.noProgress, "Never show a progress bar");
    createCommand->add_flag("--follow-links", create.followLinks,
        "Pack what symbolic links lead to (without it they are left out, each with a warning)");
    createCommand->add_flag("--allow-prefix-names", create.allowPrefixNames,
        "Pack names that continue another name of their folder with a byte of 0x80 or above (a "
        "double-byte character, for example), which a reader comparing bytes as signed values can miss");
    createCommand
        ->add_option("--method", create.encodeType,
            "How file contents are stored: raw (unchanged, the default), code (compressed by the model "
            "coder), crypt (enciphered) or code+crypt (compressed, then enciphered)")
        ->transform(CLI::CheckedTransformer(Methods(), CLI::ignore_case))
        ->option_text("raw|code|crypt|code+crypt");
    AddPasswordOption(*createCommand, create.password,
        "Pass phrase of the enciphered entries (without it: the library's default pass phrase)");

    ListOptions list;
    CLI::App* listCommand
        = app.add_subcommand("list", "Shows the tree of ARCHIVE with encode types, lengths and times (UTC).");
    listCommand->add_option("ARCHIVE", list.archive, "The archive to list")->required();
    AddNamesOption(*listCommand, list.namesCodePage);
    AddPasswordOption(*listCommand, list.password,
        "Pass phrase, accepted as by the other commands (the directory itself is never enciphered)");
    listCommand->add_flag("--json", list.json,
        "One JSON document instead of the table: each entry's path, folder flag, length, stored length, "
        "encode type, time (UTC) and whether its record can be read");

    CatOptions cat;
    CLI::App* catCommand = app.add_subcommand(
        "cat", "Writes the content of the file PATH of ARCHIVE to standard output, checking its checksum.");
    catCommand->add_option("ARCHIVE", cat.archive, "The archive to read")->required();
    catCommand->add_option("PATH", cat.path, "The file in the archive, folders separated by '/'")->required();
    AddNamesOption(*catCommand, cat.namesCodePage);
    AddPasswordOption(*catCommand, cat.password,
        "Pass phrase of an enciphered entry (without it: the library's default pass phrase)");

    ExtractOptions extract;
    CLI::App* extractCommand
        = app.add_subcommand("extract", "Unpacks ARCHIVE into the current folder or DIR, creating folders as needed.");
    extractCommand->add_option("ARCHIVE", extract.archive, "The archive to unpack")->required();
    extractCommand->add_option("-C,--directory", extract.target, "The folder to unpack into")->option_text("DIR");
    AddNamesOption(*extractCommand, extract.namesCodePage);
    extractCommand->add_flag("--no-progress", extract.noProgress, "Never show a progress bar");
    AddPasswordOption(*extractCommand, extract.password,
        "Pass phrase of the enciphered entries (without it: the library's default pass phrase)");

    TestOptions test;
    CLI::App* testCommand
        = app.add_subcommand("test", "Reads every entry of ARCHIVE and reports the damaged ones; writes nothing.");
    testCommand->add_option("ARCHIVE", test.archive, "The archive to test")->required();
    AddNamesOption(*testCommand, test.namesCodePage);
    testCommand->add_flag("--no-progress", test.noProgress, "Never show a progress bar");
    testCommand->add_flag("-v,--verbose", test.verbose,
        "Name each file as it is read, with its encode type and length, on standard output");
    AddPasswordOption(*testCommand, test.password,
        "Pass phrase of the enciphered entries (without it: the library's default pass phrase)");

    try {
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return kExitSuccess;
    } catch (const CLI::CallForVersion&) {
        std::puts("ovra 1.0");
        return kExitSuccess;
    } catch (const CLI::ParseError& e) {
        // CLI11 spells some messages over several lines; one line is the promise.
        std::string message = e.what();
        for (char& c : message)
            if (c == '\n' || c == '\r')
                c = ' ';
        std::fprintf(stderr, "ovra: %s (try 'ovra --help')\n", message.c_str());
        return kExitUsage;
    }

    std::string error;
    if (createCommand->parsed())
        return Report(RunCreate(create, error), error);
    if (listCommand->parsed())
        return Report(list.json ? RunListJson(list, error) : RunList(list, error), error);
    if (catCommand->parsed())
        return Report(RunCat(cat, error), error);
    if (extractCommand->parsed())
        return Report(RunExtract(extract, error), error);
    return Report(RunTest(test, error), error);
}

} // namespace

int main(int argc, char** argv)
{
    // From here on an end of the program by the runtime is what it always is.
    std::set_terminate(kRuntimeTerminate);
    // The standard library signals exhausted memory, a thread it cannot start and the like by
    // exceptions; each command has undone its work by the time one arrives here. The words are
    // written without allocating: memory may still be short.
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("ovra: not enough memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ovra: %s\n", e.what());
    }
    return kExitFailure;
}
