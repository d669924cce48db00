// `verify PATCHER`: the signature (when there is one), the archive found as the patcher finds it,
// its SHA-256 against the digest beside it, and every entry read as `ovra test` reads it.
#include <cstdio>
#include <cstring>
#include <vector>

#include "archive/extraction/archive_tree.h"
#include "file/exe_image_file.h"
#include "file/raw_file.h"
#include "npl/platform/sha256.h"
#include "tools/archive_tool/archive_checker.h"
#include "tools/archive_tool/path_text.h"
#include "tools/velmora_patch/commands.h"
#include "tools/velmora_patch/output_file.h"
#include "tools/velmora_patch/patcher_image.h"
#include "tools/velmora_patch/signing.h"

namespace velmora_patch {

namespace {

constexpr std::uint32_t kBlockSize = 65536;

// The path's UTF-8 bytes are copied into a plain string, the form the signer's command line takes.
std::string Utf8(const std::filesystem::path& path)
{
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

/// The digest of the window's whole content, read from its start; false on a short read.
bool HashWindow(EXEImageFileObject& window, npl::platform::Sha256Digest* digest)
{
    npl::platform::Sha256 hash;
    std::vector<char> buffer(kBlockSize);
    // The length of the resource the window was last opened on.
    std::uint32_t left = window.GetLength();
    while (left > 0) {
        std::uint32_t got = window.Read(buffer.data(), left < kBlockSize ? left : kBlockSize);
        // A read of zero bytes before the length is reached means a short read; stopping here also
        // keeps the loop from spinning.
        if (got == 0)
            return false;
        hash.Update(buffer.data(), got);
        left -= got;
    }
    return hash.Finish(digest);
}

} // namespace

int RunVerify(const VerifyOptions& options, std::string& error)
{
    const std::string shown = archive_tool::DisplayArgument(options.patcher);
    // No path comes back for an empty argument, which is a usage error rather than a failure.
    std::optional<std::filesystem::path> path = archive_tool::PathFromArgument(options.patcher);
    if (!path) {
        error = "PATCHER must not be empty";
        return kExitUsage;
    }
    std::vector<std::uint8_t> image;
    if (!ReadWholeFile(*path, shown, image, error))
        return kExitFailure;
    bool isSigned = HasSignature(image.data(), image.size());
    // The whole file was read only to look for a signature; its memory is released before the
    // archive is read through the window.
    image = {};
    // An unsigned patcher is not a failure; the summary calls it unsigned.
    if (isSigned) {
        if (std::string why = VerifySignature(Utf8(*path), options.trustedCertificates); !why.empty()) {
            error = shown + ": " + why;
            return kExitFailure;
        }
    }

    // The archive as the patcher itself finds it: through the window on a resource of its file.
    std::optional<std::u16string> wide = archive_tool::NameFromPath(*path);
    ERawFile file;
    if (!wide || file.OpenWide(wide->c_str(), NPLFileObject::modeRead | NPLFileObject::modeShareRead) != 0) {
        error = "cannot open " + shown;
        return kExitFailure;
    }
    EXEImageFileObject window;
    // OpenPEImageFile and OpenResource return null on success and non-null on an error.
    if (window.OpenPEImageFile(&file) != nullptr) {
        error = shown + " is not a Windows program (no PE image) or its headers are damaged";
        return kExitFailure;
    }
    npl::platform::Sha256Digest stored {};
    // The digest is read first and must be exactly 32 bytes; opening the archive next moves the
    // window off the digest.
    if (window.OpenResource(kArchiveType, kDigestName, kArchiveLanguage) != nullptr
        || window.GetLength() != stored.size() || window.Read(stored.data(), 32) != stored.size()) {
        error = shown + " carries no archive digest (" + kDigestName + ", 32 bytes): not made by velmora-patch";
        return kExitFailure;
    }
    if (window.OpenResource(kArchiveType, kArchiveName, kArchiveLanguage) != nullptr) {
        error = shown + " carries no patch archive";
        return kExitFailure;
    }
    npl::platform::Sha256Digest actual {};
    if (!HashWindow(window, &actual)) {
        error = "cannot read the archive of " + shown;
        return kExitFailure;
    }
    // A mismatch stops before the archive's directory is read.
    if (actual != stored) {
        error = shown + ": the archive does not match its SHA-256 digest (the file was changed or damaged)";
        return kExitFailure;
    }
    (void)window.Seek(0, NPLFileObject::FromBegin);

    // The window was rewound to the archive's start after hashing, so the archive reads its
    // directory from there.
    TOVRAArchive archive;
    archive_tool::ArchiveTree tree;
    std::string failedFolder;
    if (archive.Open(&window, nullptr) != 0 || extraction::ReadArchiveTree(archive, tree, failedFolder) != 0) {
        error = shown + ": the patch archive is damaged (its directory cannot be read)";
        return kExitFailure;
    }
    // The progress bar is sized by the directory's byte and file totals.
    std::unique_ptr<archive_tool::ProgressBar> progress
        = archive_tool::MakeProgressBar(options.noProgress, tree.totalBytes, tree.fileCount);
    archive_tool::ArchiveCheck check = archive_tool::CheckArchive(archive, tree, 932, std::string(), false, *progress);
    archive.Close();
    // The checker's report is printed whether or not it found problems.
    std::fwrite(check.report.data(), 1, check.report.size(), stdout);
    // A count of exactly 1 gives "problem", any other count "problems".
    if (check.problems != 0) {
        error = shown + ": " + std::to_string(check.problems) + (check.problems == 1 ? " problem" : " problems")
            + " found in the patch archive";
        return kExitFailure;
    }
    // Reached only when the signature (if any), the digest and every entry passed.
    std::printf("%s: %s, archive SHA-256 matches, %llu files, %llu folders, %llu bytes: intact\n", shown.c_str(),
        isSigned ? "signature valid" : "unsigned", static_cast<unsigned long long>(tree.fileCount),
        static_cast<unsigned long long>(tree.folderCount), static_cast<unsigned long long>(tree.totalBytes));
    return kExitSuccess;
}

} // namespace velmora_patch
