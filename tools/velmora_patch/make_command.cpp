// `make`: a patcher from a stub and a folder (or from what changed between two trees). The
// stub and every input are checked before anything is packed; the archive is packed into
// memory, its digest taken, both written into a copy of the stub, and the copy signed when
// asked, all under a temporary name that replaces OUT only at the end.
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <system_error>

#include "file/raw_file.h"
#include "npl/platform/sha256.h"
#include "tools/archive_tool/archive_tree.h"
#include "tools/archive_tool/folder_packer.h"
#include "tools/archive_tool/path_text.h"
#include "tools/velmora_patch/commands.h"
#include "tools/velmora_patch/output_file.h"
#include "tools/velmora_patch/patcher_image.h"
#include "tools/velmora_patch/signing.h"
#include "tools/velmora_patch/tree_diff.h"

namespace velmora_patch {

namespace fs = std::filesystem;
using archive_tool::DisplayArgument;
using archive_tool::DisplayPath;
using archive_tool::PathFromArgument;

namespace {

constexpr char kTool[] = "velmora-patch";
/// An archive with its directories must stay below 4 GiB; the stub and the headers need room.
constexpr std::uint64_t kLargestPatch = 0xF0000000u;

/// A bound on the packed archive: the contents, what a model coder may add to data it cannot
/// compress, and the directories.
std::uint64_t ArchiveRoom(const archive_tool::SourceTree& tree)
{
    return tree.totalBytes + tree.totalBytes / 64 + (tree.fileCount + tree.folderCount) * 512 + 65536;
}

/// A folder of its own below the system's temporary folder, removed with the object.
class TemporaryFolder {
public:
    bool Create(std::string& error)
    {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) {
            error = "no temporary folder: " + ec.message();
            return false;
        }
        std::random_device random;
        for (int attempt = 0; attempt < 16; ++attempt) {
            fs::path candidate = base / ("velmora-patch-" + std::to_string(random()));
            if (fs::create_directory(candidate, ec)) {
                path_ = candidate;
                return true;
            }
        }
        error = "cannot create a temporary folder in " + DisplayPath(base);
        return false;
    }
    ~TemporaryFolder()
    {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    [[nodiscard]] const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

void WarnAboutDiff(const TreeDiff& diff, const std::string& oldShown, const std::string& newShown)
{
    for (const fs::path& removed : diff.removed)
        std::fprintf(stderr, "%s: warning: %s is in %s but not in %s; a patch cannot delete it\n", kTool,
            DisplayPath(removed).c_str(), oldShown.c_str(), newShown.c_str());
    for (const fs::path& skipped : diff.skipped)
        std::fprintf(stderr, "%s: warning: %s is a symbolic link; left out\n", kTool, DisplayPath(skipped).c_str());
}

std::string Utf8(const fs::path& path)
{
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

/// Whether `a` and `b` name one file: by identity when both exist, else by their absolute,
/// normalised spelling.
bool SameFile(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec))
        return fs::equivalent(a, b, ec);
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

bool CheckReadable(const std::string& argument, const char* what, std::string& error)
{
    std::optional<fs::path> path = PathFromArgument(argument);
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec)) {
        error = std::string(what) + " " + DisplayArgument(argument) + " is missing or not a file";
        return false;
    }
    std::ifstream probe(*path, std::ios::binary);
    if (!probe) {
        error = std::string("cannot read the ") + what + " " + DisplayArgument(argument);
        return false;
    }
    return true;
}

} // namespace

int RunMake(const MakeOptions& options, std::string& error)
{
    std::optional<fs::path> stubPath = PathFromArgument(options.stub);
    std::optional<fs::path> output = PathFromArgument(options.output);
    bool fromFolder = !options.from.empty();
    bool fromTrees = !options.oldTree.empty() || !options.newTree.empty();
    if (!stubPath || !output || fromFolder == fromTrees
        || (fromTrees && (options.oldTree.empty() || options.newTree.empty()))) {
        error = "give --stub, -o and either --from DIR or both --old and --new";
        return kExitUsage;
    }
    const std::string shown = DisplayArgument(options.output);
    std::error_code ec;
    if (fs::is_directory(*output, ec)) {
        error = shown + " is a folder";
        return kExitFailure;
    }
    if (SameFile(*stubPath, *output)) {
        error = "the output " + shown + " is the stub itself; write the patcher to another file";
        return kExitFailure;
    }
    std::vector<std::uint8_t> stub;
    if (!ReadWholeFile(*stubPath, DisplayArgument(options.stub), stub, error))
        return kExitFailure;
    if (std::string why = CheckStub(stub.data(), stub.size()); !why.empty()) {
        error = DisplayArgument(options.stub) + " cannot be a patcher stub: " + why;
        return kExitFailure;
    }
    bool signing = !options.certificate.empty();
    if (signing) {
        if (!CheckReadable(options.certificate, "certificate", error)
            || (!options.passwordFile.empty() && !CheckReadable(options.passwordFile, "pass phrase file", error)))
            return kExitFailure;
        if (std::string why = CheckSignerPresent(); !why.empty()) {
            error = "cannot sign: " + why;
            return kExitFailure;
        }
    } else if (!options.passwordFile.empty()) {
        error = "--sign-password-file needs --sign";
        return kExitUsage;
    }

    // The folder packed: the one given, or the changes between the trees copied out first.
    TemporaryFolder changes;
    fs::path folder;
    if (fromFolder) {
        folder = *PathFromArgument(options.from);
    } else {
        std::optional<fs::path> oldTree = PathFromArgument(options.oldTree);
        std::optional<fs::path> newTree = PathFromArgument(options.newTree);
        if (!changes.Create(error))
            return kExitFailure;
        folder = changes.Path() / "patch";
        TreeDiff diff;
        if (!DiffTrees(*oldTree, *newTree, folder, diff, error))
            return kExitFailure;
        WarnAboutDiff(diff, DisplayArgument(options.oldTree), DisplayArgument(options.newTree));
        if (diff.copied.empty()) {
            error = DisplayArgument(options.newTree) + " holds nothing new or changed: there is nothing to patch";
            return kExitFailure;
        }
    }
    if (!fs::is_directory(folder, ec)) {
        error = DisplayArgument(options.from) + " is not a folder";
        return kExitFailure;
    }
    if (archive_tool::LiesInside(*output, folder)) {
        error = "the patcher " + shown + " would lie inside the folder it packs";
        return kExitFailure;
    }

    archive_tool::PackOptions pack;
    pack.encodeType = options.encodeType;
    archive_tool::SourceTree tree;
    if (!archive_tool::ScanForPacking(folder, pack, kTool, tree, error))
        return kExitFailure;
    if (ArchiveRoom(tree) > kLargestPatch) {
        error = "the patch is too large for a Windows program (at most about 3.7 GiB)";
        return kExitFailure;
    }

    // The archive is packed into a file of its own in a temporary folder, as `ovra create` packs
    // one (the library heap's memory file cannot hold a patch of a gigabyte), then read back
    // whole for the resource writer.
    TemporaryFolder packing;
    if (!packing.Create(error))
        return kExitFailure;
    const fs::path archivePath = packing.Path() / "patch.ovra";
    std::optional<std::u16string> archiveName = archive_tool::NameFromPath(archivePath);
    std::vector<std::uint8_t> archive;
    {
        ERawFile file;
        if (!archiveName
            || file.OpenWide(
                   archiveName->c_str(), NPLFileObject::modeCreate | NPLFileObject::modeRead | NPLFileObject::modeWrite)
                != 0) {
            error = "cannot create a temporary archive in " + DisplayPath(packing.Path());
            return kExitFailure;
        }
        std::unique_ptr<archive_tool::ProgressBar> progress
            = archive_tool::MakeProgressBar(options.noProgress, tree.totalBytes, tree.fileCount);
        bool packed = archive_tool::PackTree(tree, pack, file, "of " + shown, *progress, error);
        file.Close();
        if (!packed)
            return kExitFailure;
    }
    if (!ReadWholeFile(archivePath, "the packed archive", archive, error))
        return kExitFailure;
    std::vector<std::uint8_t> image;
    {
        npl::platform::Sha256Digest digest;
        if (!npl::platform::ComputeSha256(archive.data(), archive.size(), &digest)) {
            error = "the system cannot compute SHA-256";
            return kExitFailure;
        }
        if (std::string why
            = EmbedArchive(stub, archive.data(), static_cast<std::uint32_t>(archive.size()), digest, &image);
            !why.empty()) {
            error = "cannot put the patch into " + DisplayArgument(options.stub) + ": " + why;
            return kExitFailure;
        }
    }
    archive = {};
    stub = {};

    FinishStep sign;
    if (signing) {
        sign = [&options](const fs::path& temporary) -> std::string {
            fs::path signedCopy = temporary;
            signedCopy += ".signed";
            std::string why = Sign(Utf8(temporary), Utf8(signedCopy), options.certificate, options.passwordFile);
            std::error_code renameError;
            if (why.empty()) {
                fs::rename(signedCopy, temporary, renameError);
                if (renameError)
                    why = "cannot keep the signed program: " + renameError.message();
            }
            if (!why.empty())
                fs::remove(signedCopy, renameError);
            return why;
        };
    }
    if (!WriteReplacing(*output, shown, image, sign, error))
        return kExitFailure;
    return kExitSuccess;
}

} // namespace velmora_patch
