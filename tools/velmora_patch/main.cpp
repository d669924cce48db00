// velmora-patch: makes a patcher from a prebuilt stub and a folder of game files, copies out
// what changed between two game trees, and checks a made patcher.
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

// As in ovra: the command-line parser's header makes objects before main, and a start that
// fails for want of memory is one line and the failure status, not an abort.
[[noreturn]] void StartFailed() noexcept
{
    // Only fputs and _Exit are used, so nothing allocates, unwinds or runs static destructors.
    // Status 1 matches kExitFailure.
    std::fputs("velmora-patch: not enough memory to start\n", stderr);
    std::_Exit(1);
}

// Initialised before the CLI header's objects are defined, so a failure while constructing those
// reaches StartFailed. The previous handler is kept so main can put it back.
const std::terminate_handler kRuntimeTerminate = std::set_terminate(StartFailed);

} // namespace

#include <CLI/CLI.hpp>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "npl/platform/command_line.h"
#include "tools/velmora_patch/commands.h"

namespace {

using namespace velmora_patch;

/// The methods of `make --method` and the encode types they store, as `ovra create` names them.
std::map<std::string, std::uint32_t> Methods()
{
    // CheckedTransformer matches these keys ignoring case, so "Code" stores EncodeTovraCode. Any
    // other word is a parse error.
    return {
        { "raw", FileInfo::EncodeRaw },
        { "code", FileInfo::EncodeTovraCode },
        { "crypt", FileInfo::EncodeBshfCrypt },
        { "code+crypt", FileInfo::EncodeTovraCrypt },
    };
}

// A nonzero status with an empty error still prints one line: "velmora-patch: failed".
int Report(int status, const std::string& error)
{
    if (status != kExitSuccess)
        std::fprintf(stderr, "velmora-patch: %s\n", error.empty() ? "failed" : error.c_str());
    return status;
}

int Run(int argc, char** argv)
{
    // UTF-8 on every platform: on Windows the ANSI code page would lose characters of paths.
    std::vector<std::string> arguments = npl::platform::GetUtf8Arguments(argc, argv);
    // The pointers point into the strings of `arguments`, so that vector must stay unchanged until
    // parse returns.
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments)
        pointers.push_back(argument.c_str());

    CLI::App app("Makes, checks and signs patchers from a prebuilt stub.", "velmora-patch");
    // Exactly one subcommand is required; none, or two, is a parse error (exit 2).
    app.require_subcommand(1);
    app.set_version_flag("--version", "velmora-patch 1.0");

    MakeOptions make;
    CLI::App* makeCommand = app.add_subcommand("make",
        "Makes the patcher OUT.exe from the stub and the folder DIR (or what changed from OLD to NEW), replacing "
        "OUT.exe only on success.");
    makeCommand->add_option("--stub", make.stub, "The patcher without a patch (VelmoraPatchStub.exe)")
        ->required()
        ->option_text("STUB.exe");
    CLI::Option* from
        = makeCommand->add_option("--from", make.from, "The folder the patch installs")->option_text("DIR");
    CLI::Option* oldTree
        = makeCommand->add_option("--old", make.oldTree, "The game as it is now (with --new)")->option_text("OLD");
    CLI::Option* newTree = makeCommand
                               ->add_option("--new", make.newTree,
                                   "The game as the patch leaves it: the patch carries its new and changed files")
                               ->option_text("NEW");
    // --from rules out --old and --new, and each of those needs the other. A half pair is
    // therefore rejected during parsing, before RunMake makes its own check.
    from->excludes(oldTree)->excludes(newTree);
    oldTree->needs(newTree);
    newTree->needs(oldTree);
    makeCommand->add_option("-o,--output", make.output, "The patcher to write")->required()->option_text("OUT.exe");
    // The transform turns the method name into its encode type before the value is stored in
    // encodeType.
    makeCommand
        ->add_option("--method", make.encodeType,
            "How file contents are stored: raw (unchanged, the default), code (compressed), crypt (enciphered) or "
            "code+crypt")
        ->transform(CLI::CheckedTransformer(Methods(), CLI::ignore_case))
        ->option_text("raw|code|crypt|code+crypt");
    makeCommand->add_option("--sign", make.certificate, "Sign the patcher with this PKCS#12 certificate (osslsigncode)")
        ->option_text("CERT.pfx");
    makeCommand
        ->add_option(
            "--sign-password-file", make.passwordFile, "The certificate's pass phrase, on the file's first line")
        ->option_text("FILE");
    makeCommand->add_flag("--no-progress", make.noProgress, "Never show a progress bar");

    DiffOptions diff;
    CLI::App* diffCommand = app.add_subcommand("diff",
        "Copies into DIR the files of NEW that are new or differ from OLD, with their folders; warns of files of "
        "OLD that NEW lacks.");
    diffCommand->add_option("--old", diff.oldTree, "The game as it is now")->required()->option_text("OLD");
    diffCommand->add_option("--new", diff.newTree, "The game as the patch leaves it")->required()->option_text("NEW");
    diffCommand->add_option("-o,--output", diff.output, "The folder to create")->required()->option_text("DIR");

    VerifyOptions verify;
    CLI::App* verifyCommand = app.add_subcommand("verify",
        "Checks a patcher: its signature when it has one, its archive's SHA-256 and every entry; one line, exit 0 "
        "or 1.");
    verifyCommand->add_option("PATCHER", verify.patcher, "The patcher to check")->required();
    verifyCommand
        ->add_option("--ca", verify.trustedCertificates,
            "Certificates (PEM) the signature may chain to (without it: the system's)")
        ->option_text("FILE");
    verifyCommand->add_flag("--no-progress", verify.noProgress, "Never show a progress bar");

    try {
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return kExitSuccess;
    } catch (const CLI::CallForVersion&) {
        std::puts("velmora-patch 1.0");
        return kExitSuccess;
    } catch (const CLI::ParseError& e) {
        // Newlines become spaces so the message stays on one line of stderr.
        std::string message = e.what();
        for (char& c : message)
            if (c == '\n' || c == '\r')
                c = ' ';
        std::fprintf(stderr, "velmora-patch: %s (try 'velmora-patch --help')\n", message.c_str());
        return kExitUsage;
    }

    std::string error;
    if (makeCommand->parsed())
        return Report(RunMake(make, error), error);
    if (diffCommand->parsed())
        return Report(RunDiff(diff, error), error);
    // Verify is the only remaining case, because parsing demanded exactly one subcommand.
    return Report(RunVerify(verify, error), error);
}

} // namespace

int main(int argc, char** argv)
{
    // From here on, a terminate is no longer a failure to start, so the runtime's handler is
    // restored.
    std::set_terminate(kRuntimeTerminate);
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("velmora-patch: not enough memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora-patch: %s\n", e.what());
    }
    return kExitFailure;
}
