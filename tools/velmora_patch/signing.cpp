// osslsigncode's command lines and the reading of its answers.
#include "tools/velmora_patch/signing.h"

#include <vector>

#include "npl/platform/child_process.h"

namespace velmora_patch {

namespace {

constexpr char kSigner[] = "osslsigncode";

/// The signer's last non-empty line: where it says what went wrong.
std::string LastLine(const std::string& output)
{
    // Trailing blanks and line ends are skipped first: for "ok\nbad pass phrase\n\n", end lands on
    // the last 'e' and the line begins after the '\n' before it, giving "bad pass phrase"; output
    // of blanks only gives an empty string.
    std::size_t end = output.find_last_not_of("\r\n \t");
    if (end == std::string::npos)
        return {};
    std::size_t start = output.find_last_of("\r\n", end);
    // With no line end before it, the whole output up to end is one line.
    start = start == std::string::npos ? 0 : start + 1;
    return output.substr(start, end + 1 - start);
}

/// Runs the signer; empty when it ran and succeeded, else the reason prefixed by `what`.
std::string RunSigner(const std::vector<std::string>& arguments, const std::string& what)
{
    npl::platform::ChildResult result;
    switch (npl::platform::RunChildProcess(arguments, &result)) {
    case npl::platform::ChildStart::NotFound:
        return "osslsigncode is not installed (on Debian: apt-get install osslsigncode)";
    case npl::platform::ChildStart::Failed:
        return "osslsigncode could not be started";
    case npl::platform::ChildStart::Ran:
        break;
    }
    // Only a zero exit status counts as success; otherwise the signer's last line, when there is
    // one, is added in parentheses.
    if (result.exitStatus == 0)
        return {};
    std::string last = LastLine(result.output);
    return what + (last.empty() ? "" : " (osslsigncode: " + last + ")");
}

} // namespace

// A run with --version only shows whether the signer starts and exits with status 0.
std::string CheckSignerPresent() { return RunSigner({ kSigner, "--version" }, "osslsigncode does not run"); }

std::string Sign(const std::string& input, const std::string& output, const std::string& certificate,
    const std::string& passwordFile)
{
    std::vector<std::string> arguments { kSigner, "sign", "-pkcs12", certificate, "-h", "sha256" };
    // Without a pass phrase file the signer gets an explicit empty pass phrase through -pass.
    if (passwordFile.empty()) {
        arguments.insert(arguments.end(), { "-pass", "" });
    } else {
        arguments.insert(arguments.end(), { "-readpass", passwordFile });
    }
    // Input and output go last; -h sha256 above chooses the digest of the signature.
    arguments.insert(arguments.end(), { "-in", input, "-out", output });
    return RunSigner(
        arguments, "cannot sign with this certificate: it is not a PKCS#12 file or the pass phrase is wrong");
}

std::string VerifySignature(const std::string& program, const std::string& trusted)
{
    std::vector<std::string> arguments { kSigner, "verify", "-in", program };
    // -CAfile is passed only when a trust file is given; otherwise the signer is left to its own
    // trust settings.
    if (!trusted.empty())
        arguments.insert(arguments.end(), { "-CAfile", trusted });
    return RunSigner(arguments, "the signature does not match the program or its certificate is not trusted");
}

} // namespace velmora_patch
