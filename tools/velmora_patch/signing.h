// Authenticode signing and its check, by the separate program osslsigncode (run as a program,
// never linked): the one place that knows its command line.
#pragma once

#include <string>

namespace velmora_patch {

/// Empty when osslsigncode can be run; otherwise the reason, for the user.
[[nodiscard]] std::string CheckSignerPresent();

/// Signs the program `input` (a path as the signer takes it, UTF-8) into `output` with the
/// PKCS#12 file `certificate`, whose pass phrase is the first line of `passwordFile` (empty: no
/// pass phrase). Empty on success; otherwise the reason, with the signer's own last words.
[[nodiscard]] std::string Sign(const std::string& input, const std::string& output, const std::string& certificate,
    const std::string& passwordFile);

/// Checks the signature of `program`, its chain to the certificates of the PEM file `trusted`
/// (empty: the system's). Empty when it holds; otherwise the reason.
[[nodiscard]] std::string VerifySignature(const std::string& program, const std::string& trusted);

} // namespace velmora_patch
