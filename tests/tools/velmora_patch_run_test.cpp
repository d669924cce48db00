// The patch maker run as a program on real stubs (PE32 and PE32+ images linked by the mingw
// toolchains from the patcher's own resources, and the real stub in the win64 build): what it
// writes is read back with the library's PE reader and compared with what `ovra create` makes
// of the same folder.
#if defined(_WIN32)
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "file/pe_resource_writer.h"
#include "npl/platform/sha256.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using archive_tool::test::ProgramPath;
using archive_tool::test::RunProgram;
using archive_tool::test::RunTool;
using archive_tool::test::ToolRun;
using archive_tool::test::Utf8;
using npl::pe::ResourceKey;
using npl::pe::ResourceLeaf;

constexpr std::uint32_t kPage = 0x1000;

ToolRun RunMaker(const npl::test::TempFolder& folder, const std::vector<std::string>& arguments)
{
    return RunProgram(ProgramPath(NPL_VELMORA_PATCH_PATH), folder, arguments);
}

fs::path StubFixture(const char* name) { return fs::u8path(std::string(NPL_STUB_DIR) + name); }

/// Every stub the tests make patchers from: PE32 and PE32+, and the real one where it is built.
std::vector<fs::path> Stubs()
{
    std::vector<fs::path> stubs { StubFixture("stub_i686.exe"), StubFixture("stub_x86_64.exe") };
    if (std::string(NPL_REAL_STUB).size() > 0)
        stubs.push_back(fs::u8path(NPL_REAL_STUB));
    return stubs;
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path)
{
    std::string text = npl::test::ReadWholeFile(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    npl::test::WriteWholeFile(path, text);
}

bool IsPatchLeaf(const ResourceLeaf& leaf)
{
    return leaf.type == ResourceKey::Ascii("RT_RCDATA")
        && (leaf.name == ResourceKey::Ascii("IDR_ARCHIVE") || leaf.name == ResourceKey::Ascii("IDR_ARCHIVE_SHA256"));
}

/// The image's resources read by the library's reader: the leaves and the bytes they point into.
struct Resources {
    std::vector<std::uint8_t> image;
    std::vector<ResourceLeaf> leaves;

    [[nodiscard]] std::vector<const ResourceLeaf*> Find(const char* name) const
    {
        std::vector<const ResourceLeaf*> found;
        for (const ResourceLeaf& leaf : leaves)
            if (leaf.type == ResourceKey::Ascii("RT_RCDATA") && leaf.name == ResourceKey::Ascii(name))
                found.push_back(&leaf);
        return found;
    }
    [[nodiscard]] std::vector<std::uint8_t> Bytes(const ResourceLeaf& leaf) const
    {
        return std::vector<std::uint8_t>(leaf.data, leaf.data + leaf.size);
    }
};

Resources ReadResourcesOf(const fs::path& path)
{
    Resources resources;
    resources.image = ReadBytes(path);
    EXPECT_EQ(npl::pe::ReadResources(resources.image.data(), resources.image.size(), &resources.leaves),
        npl::pe::ResourceWriteResult::Ok)
        << path;
    return resources;
}

/// The patcher's archive and digest: one leaf each, language 1041, the digest the SHA-256 of
/// the archive, and the archive the bytes `ovra create` writes for `folder`.
void ExpectPatch(
    const Resources& patcher, const npl::test::TempFolder& temp, const fs::path& folder, const char* method = "raw")
{
    std::vector<const ResourceLeaf*> archives = patcher.Find("IDR_ARCHIVE");
    std::vector<const ResourceLeaf*> digests = patcher.Find("IDR_ARCHIVE_SHA256");
    ASSERT_EQ(archives.size(), 1u);
    ASSERT_EQ(digests.size(), 1u);
    EXPECT_EQ(archives[0]->language, ResourceKey::Id(1041));
    EXPECT_EQ(digests[0]->language, ResourceKey::Id(1041));

    const fs::path reference = temp.Path() / "reference.ovra";
    fs::remove(reference);
    ToolRun packed = RunTool(temp, { "create", "--no-progress", "--method", method, Utf8(reference), Utf8(folder) });
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(patcher.Bytes(*archives[0]), ReadBytes(reference));

    npl::platform::Sha256Digest digest;
    ASSERT_TRUE(npl::platform::ComputeSha256(archives[0]->data, archives[0]->size, &digest));
    EXPECT_EQ(patcher.Bytes(*digests[0]), std::vector<std::uint8_t>(digest.begin(), digest.end()));
}

/// Every resource of the stub but the patch's own is in the patcher with the same bytes.
void ExpectStubResourcesKept(const Resources& stub, const Resources& patcher)
{
    std::vector<const ResourceLeaf*> kept;
    for (const ResourceLeaf& leaf : patcher.leaves)
        if (!IsPatchLeaf(leaf))
            kept.push_back(&leaf);
    std::size_t compared = 0;
    for (const ResourceLeaf& leaf : stub.leaves) {
        if (IsPatchLeaf(leaf))
            continue;
        ASSERT_LT(compared, kept.size());
        const ResourceLeaf& after = *kept[compared++];
        EXPECT_TRUE(after.type == leaf.type && after.name == leaf.name && after.language == leaf.language);
        EXPECT_EQ(after.codePage, leaf.codePage);
        EXPECT_EQ(patcher.Bytes(after), stub.Bytes(leaf));
    }
    EXPECT_EQ(compared, kept.size());
}

#if defined(_WIN32)
/// The archive as the system's loader finds it (FindResourceEx / LoadResource on the image
/// mapped as resources), which is how the patcher's process reaches its own.
std::vector<std::uint8_t> ArchiveByLoader(const fs::path& path)
{
    HMODULE module
        = LoadLibraryExW(path.wstring().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    EXPECT_NE(module, nullptr) << path;
    if (module == nullptr)
        return {};
    std::vector<std::uint8_t> bytes;
    HRSRC found = FindResourceExW(module, L"RT_RCDATA", L"IDR_ARCHIVE", 1041);
    EXPECT_NE(found, nullptr);
    if (found != nullptr) {
        const auto* data = static_cast<const std::uint8_t*>(LockResource(LoadResource(module, found)));
        if (data != nullptr)
            bytes.assign(data, data + SizeofResource(module, found));
    }
    FreeLibrary(module);
    return bytes;
}
#endif

class PatchMakerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        patch_ = temp_.Path() / "patch";
        WriteText(patch_ / "a_first.txt", "new first file\r\n");
        WriteText(patch_ / "empty.dat", "");
        WriteText(patch_ / "sub" / "inner.dat", std::string(70000, 'x') + "end");
        WriteText(patch_ / fs::u8path("表示") / "settings.ini", "[display]\r\nversion=1.01\r\n");
    }

    npl::test::TempFolder temp_;
    fs::path patch_;
};

// The patcher holds exactly the archive ovra writes for the folder, its digest, and every
// resource of the stub unchanged, for PE32 and PE32+ stubs and every method; `verify` accepts it.
TEST_F(PatchMakerTest, MakeEmbedsTheArchiveAndItsDigestAndKeepsEveryStubResource)
{
    for (const fs::path& stubPath : Stubs()) {
        for (const char* method : { "raw", "code+crypt" }) {
            SCOPED_TRACE(Utf8(stubPath) + " " + method);
            const fs::path out = temp_.Path() / "VelmoraPatch.exe";
            ToolRun made = RunMaker(temp_,
                { "make", "--no-progress", "--stub", Utf8(stubPath), "--from", Utf8(patch_), "--method", method, "-o",
                    Utf8(out) });
            ASSERT_EQ(made.status, 0) << made.err;
            EXPECT_EQ(made.err, "");
            Resources stub = ReadResourcesOf(stubPath);
            Resources patcher = ReadResourcesOf(out);
            ExpectPatch(patcher, temp_, patch_, method);
            ExpectStubResourcesKept(stub, patcher);
#if defined(_WIN32)
            EXPECT_EQ(ArchiveByLoader(out), patcher.Bytes(*patcher.Find("IDR_ARCHIVE")[0]));
#endif

            // An archive of a page or more starts on a page in the file, as the loader maps it
            // from there (the coded one, a few hundred bytes, needs no page of its own).
            const ResourceLeaf& archive = *patcher.Find("IDR_ARCHIVE")[0];
            if (archive.size >= kPage) {
                EXPECT_EQ(static_cast<std::size_t>(archive.data - patcher.image.data()) % kPage, 0u);
            }

            ToolRun verified = RunMaker(temp_, { "verify", "--no-progress", Utf8(out) });
            EXPECT_EQ(verified.status, 0) << verified.err;
            EXPECT_NE(verified.out.find("unsigned, archive SHA-256 matches, 4 files, 2 folders, 70044 bytes: intact"),
                std::string::npos)
                << verified.out;
        }
    }
}

// A second make over the same output, and a make whose stub is itself a made patcher, leave
// only the second archive: the old one is replaced, never kept beside it.
TEST_F(PatchMakerTest, MakingTwiceLeavesOnlyTheSecondArchive)
{
    const fs::path second = temp_.Path() / "second";
    WriteText(second / "only.txt", "the second patch");
    for (const fs::path& stubPath : Stubs()) {
        SCOPED_TRACE(Utf8(stubPath));
        const fs::path out = temp_.Path() / "VelmoraPatch.exe";
        const fs::path remade = temp_.Path() / "Remade.exe";
        ASSERT_EQ(
            RunMaker(temp_, { "make", "--stub", Utf8(stubPath), "--from", Utf8(patch_), "-o", Utf8(out) }).status, 0);
        ToolRun again = RunMaker(temp_, { "make", "--stub", Utf8(stubPath), "--from", Utf8(second), "-o", Utf8(out) });
        ASSERT_EQ(again.status, 0) << again.err;
        ExpectPatch(ReadResourcesOf(out), temp_, second);

        ToolRun fromPatcher
            = RunMaker(temp_, { "make", "--stub", Utf8(out), "--from", Utf8(patch_), "-o", Utf8(remade) });
        ASSERT_EQ(fromPatcher.status, 0) << fromPatcher.err;
        Resources resources = ReadResourcesOf(remade);
        ExpectPatch(resources, temp_, patch_);
        ExpectStubResourcesKept(ReadResourcesOf(stubPath), resources);
    }
}

// Each refusal: one error line naming the cause, status 1 (2 for a bad command line), and no
// output file; an output that existed keeps its bytes.
TEST_F(PatchMakerTest, BadInputGetsOneLineAndNoOutputFile)
{
    const fs::path stub = StubFixture("stub_x86_64.exe");
    const fs::path text = temp_.Path() / "notes.txt";
    WriteText(text, "MZ but not a program");
    const fs::path clash = temp_.Path() / "clash";
    // Names code page 932 cannot spell, the one rule that holds on every file system.
    WriteText(clash / "ok.txt", "fine");
    WriteText(clash / fs::u8path("café.txt"), "one");
    WriteText(clash / fs::u8path("naïve.txt"), "two");
    const fs::path password = temp_.Path() / "pass.txt";
    WriteText(password, "secret\n");
    const fs::path out = temp_.Path() / "out.exe";
    const fs::path existing = temp_.Path() / "existing.exe";
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int status;
        std::vector<const char*> said; ///< each is in the error line
        fs::path output;
    };
    const std::vector<Case> cases = {
        { "stub not a PE image", { "make", "--stub", Utf8(text), "--from", Utf8(patch_), "-o", Utf8(out) }, 1,
            { "not a Windows program" }, out },
        { "stub missing",
            { "make", "--stub", Utf8(temp_.Path() / "none.exe"), "--from", Utf8(patch_), "-o", Utf8(out) }, 1,
            { "no such file" }, out },
        { "a program that is no patcher stub",
            { "make", "--stub", Utf8(StubFixture("plain_x86_64.exe")), "--from", Utf8(patch_), "-o", Utf8(out) }, 1,
            { "not a patcher stub" }, out },
        { "a signed stub",
            { "make", "--stub", Utf8(StubFixture("signed_stub_x86_64.exe")), "--from", Utf8(patch_), "-o", Utf8(out) },
            1, { "already signed", "--sign" }, out },
        { "output is the stub", { "make", "--stub", Utf8(stub), "--from", Utf8(patch_), "-o", Utf8(stub) }, 1,
            { "is the stub itself" }, {} },
        { "output inside the packed folder",
            { "make", "--stub", Utf8(stub), "--from", Utf8(patch_), "-o", Utf8(patch_ / "VelmoraPatch.exe") }, 1,
            { "inside the folder it packs" }, patch_ / "VelmoraPatch.exe" },
        { "folder the archive writer refuses",
            { "make", "--stub", Utf8(stub), "--from", Utf8(clash), "-o", Utf8(existing) }, 1,
            { "problems", "nothing was packed" }, {} },
        { "folder missing", { "make", "--stub", Utf8(stub), "--from", Utf8(temp_.Path() / "nowhere"), "-o", Utf8(out) },
            1, { "not a folder" }, out },
        { "certificate missing",
            { "make", "--stub", Utf8(stub), "--from", Utf8(patch_), "-o", Utf8(out), "--sign",
                Utf8(temp_.Path() / "none.pfx") },
            1, { "certificate", "missing" }, out },
        { "pass phrase file without --sign",
            { "make", "--stub", Utf8(stub), "--from", Utf8(patch_), "-o", Utf8(out), "--sign-password-file",
                Utf8(password) },
            2, { "--sign" }, out },
        { "both a folder and two trees",
            { "make", "--stub", Utf8(stub), "--from", Utf8(patch_), "--old", Utf8(patch_), "--new", Utf8(patch_), "-o",
                Utf8(out) },
            2, { "excludes" }, out },
        { "unknown method",
            { "make", "--stub", Utf8(stub), "--from", Utf8(patch_), "--method", "zip", "-o", Utf8(out) }, 2, { "zip" },
            out },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        npl::test::WriteWholeFile(existing, "the patcher of last week");
        ToolRun run = RunMaker(temp_, c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(run.OneErrorLine()) << run.err;
        EXPECT_EQ(run.err.rfind("velmora-patch: ", 0), 0u) << run.err;
        for (const char* said : c.said)
            EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
        if (!c.output.empty()) {
            EXPECT_FALSE(fs::exists(c.output));
        }
        EXPECT_EQ(npl::test::ReadWholeFile(existing), "the patcher of last week");
        // Nothing temporary stays beside the output either.
        for (const fs::directory_entry& entry : fs::directory_iterator(temp_.Path()))
            EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
    }
    // The folder the writer refuses has all its problems listed at once, each on a line.
    ToolRun listed = RunMaker(temp_, { "make", "--stub", Utf8(stub), "--from", Utf8(clash), "-o", Utf8(out) });
    EXPECT_NE(listed.err.find("and 1 more"), std::string::npos) << listed.err;
    EXPECT_NE(listed.out.find("ve.txt"), std::string::npos) << listed.out;
}

// `verify` refuses a patcher with one byte of its archive or of the digest changed, and a
// stub that carries no patch; the untouched patcher passes.
TEST_F(PatchMakerTest, VerifyFindsOneChangedByte)
{
    const fs::path out = temp_.Path() / "VelmoraPatch.exe";
    ASSERT_EQ(RunMaker(temp_,
                  { "make", "--stub", Utf8(StubFixture("stub_x86_64.exe")), "--from", Utf8(patch_), "-o", Utf8(out) })
                  .status,
        0);
    Resources patcher = ReadResourcesOf(out);
    const ResourceLeaf& archive = *patcher.Find("IDR_ARCHIVE")[0];
    const ResourceLeaf& digest = *patcher.Find("IDR_ARCHIVE_SHA256")[0];
    const std::size_t archiveAt = static_cast<std::size_t>(archive.data - patcher.image.data());
    const std::size_t digestAt = static_cast<std::size_t>(digest.data - patcher.image.data());
    struct Case {
        const char* what;
        std::size_t offset;
        const char* said;
    };
    const std::vector<Case> cases = {
        { "first archive byte", archiveAt, "does not match its SHA-256" },
        { "a content byte in the middle", archiveAt + archive.size / 2, "does not match its SHA-256" },
        { "last archive byte", archiveAt + archive.size - 1, "does not match its SHA-256" },
        { "a digest byte", digestAt + 31, "does not match its SHA-256" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> changed = patcher.image;
        changed[c.offset] ^= 0x01;
        const fs::path copy = temp_.Path() / "changed.exe";
        npl::test::WriteWholeFile(copy, std::string(changed.begin(), changed.end()));
        ToolRun run = RunMaker(temp_, { "verify", "--no-progress", Utf8(copy) });
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.OneErrorLine()) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
    ToolRun bare = RunMaker(temp_, { "verify", Utf8(StubFixture("stub_x86_64.exe")) });
    EXPECT_EQ(bare.status, 1);
    EXPECT_NE(bare.err.find("no archive digest"), std::string::npos) << bare.err;
    EXPECT_EQ(RunMaker(temp_, { "verify", "--no-progress", Utf8(out) }).status, 0);
}

// `diff` of two trees copies exactly the new and the changed files (with their folders and
// times), leaves out the unchanged ones, and warns of the removed ones; `make --old --new`
// packs the same set.
TEST_F(PatchMakerTest, DiffCopiesExactlyTheNewAndChangedFiles)
{
    const fs::path oldTree = temp_.Path() / "old";
    const fs::path newTree = temp_.Path() / "new";
    WriteText(oldTree / "same.txt", "unchanged");
    WriteText(newTree / "same.txt", "unchanged");
    WriteText(oldTree / "data" / "changed.bin", "old bytes!");
    WriteText(newTree / "data" / "changed.bin", "new bytes!"); // same length, other bytes
    WriteText(oldTree / "data" / "grown.bin", "short");
    WriteText(newTree / "data" / "grown.bin", "short and longer");
    WriteText(oldTree / "removed.txt", "gone in the new version");
    WriteText(oldTree / "old_folder" / "inner.txt", "a folder the new version lacks");
    WriteText(newTree / fs::u8path("表示") / "new.ini", "a new file in a new folder");
    WriteText(newTree / "data" / "added.bin", "");
    fs::create_directories(newTree / "empty_new_folder");
    fs::last_write_time(newTree / "data" / "changed.bin", fs::file_time_type::clock::now() - std::chrono::hours(48));

    const fs::path changes = temp_.Path() / "changes";
    ToolRun run = RunMaker(temp_, { "diff", "--old", Utf8(oldTree), "--new", Utf8(newTree), "-o", Utf8(changes) });
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> copied;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(changes))
        copied.push_back(Utf8(fs::relative(entry.path(), changes).generic_u8string()));
    std::sort(copied.begin(), copied.end());
    const std::vector<std::string> expected = { "data", "data/added.bin", "data/changed.bin", "data/grown.bin",
        "empty_new_folder", "表示", "表示/new.ini" };
    EXPECT_EQ(copied, expected);
    EXPECT_EQ(npl::test::ReadWholeFile(changes / "data" / "changed.bin"), "new bytes!");
    EXPECT_EQ(
        fs::last_write_time(changes / "data" / "changed.bin"), fs::last_write_time(newTree / "data" / "changed.bin"));
    EXPECT_NE(run.err.find("removed.txt"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("inner.txt"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("same.txt"), std::string::npos) << run.err;

    // The patcher made from the two trees carries what diff copied out, byte for byte as ovra packs it.
    const fs::path out = temp_.Path() / "VelmoraPatch.exe";
    ToolRun made = RunMaker(temp_,
        { "make", "--no-progress", "--stub", Utf8(StubFixture("stub_i686.exe")), "--old", Utf8(oldTree), "--new",
            Utf8(newTree), "-o", Utf8(out) });
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.err.find("removed.txt"), std::string::npos) << made.err;
    ExpectPatch(ReadResourcesOf(out), temp_, changes);

    // A target that exists, a target inside a tree, and two equal trees are refused.
    ToolRun again = RunMaker(temp_, { "diff", "--old", Utf8(oldTree), "--new", Utf8(newTree), "-o", Utf8(changes) });
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    ToolRun inside
        = RunMaker(temp_, { "diff", "--old", Utf8(oldTree), "--new", Utf8(newTree), "-o", Utf8(newTree / "changes") });
    EXPECT_EQ(inside.status, 1);
    EXPECT_FALSE(fs::exists(newTree / "changes"));
    const fs::path nothing = temp_.Path() / "nothing.exe";
    ToolRun same = RunMaker(temp_,
        { "make", "--stub", Utf8(StubFixture("stub_i686.exe")), "--old", Utf8(newTree), "--new", Utf8(newTree), "-o",
            Utf8(nothing) });
    EXPECT_EQ(same.status, 1);
    EXPECT_NE(same.err.find("nothing to patch"), std::string::npos) << same.err;
    EXPECT_FALSE(fs::exists(nothing));
}

#if defined(_WIN32)
// Under Wine the signer, a Linux program, is not on the search path: signing is refused with
// the reason and nothing is written.
TEST_F(PatchMakerTest, SigningWithoutTheSignerSaysSoAndWritesNothing)
{
    const fs::path out = temp_.Path() / "VelmoraPatch.exe";
    ToolRun run = RunMaker(temp_,
        { "make", "--stub", Utf8(StubFixture("stub_x86_64.exe")), "--from", Utf8(patch_), "-o", Utf8(out), "--sign",
            Utf8(StubFixture("cert.pfx")) });
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.OneErrorLine()) << run.err;
    EXPECT_NE(run.err.find("osslsigncode is not installed"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
}
#else
/// Runs a command line of the host's shell; its exit status.
int Shell(const std::string& command) { return archive_tool::test::ExitStatus(std::system(command.c_str())); }

// A patcher signed with a certificate made here by openssl: the signer's own check and
// `verify` accept it; one changed byte outside the archive, which only the signature covers,
// fails `verify`; a wrong pass phrase is refused with no output.
TEST_F(PatchMakerTest, SignedPatcherVerifiesAndOneChangedByteFails)
{
    const fs::path key = temp_.Path() / "key.pem";
    const fs::path cert = temp_.Path() / "cert.pem";
    const fs::path pfx = temp_.Path() / "cert.pfx";
    const fs::path password = temp_.Path() / "pass.txt";
    WriteText(password, "publisher pass\n");
    ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + Utf8(key) + "' -out '" + Utf8(cert)
                  + "' -days 30 -subj /CN=Velmora-publisher-test 2>/dev/null"),
        0);
    ASSERT_EQ(Shell("openssl pkcs12 -export -in '" + Utf8(cert) + "' -inkey '" + Utf8(key) + "' -out '" + Utf8(pfx)
                  + "' -passout 'pass:publisher pass'"),
        0);

    const fs::path out = temp_.Path() / "VelmoraPatch.exe";
    ToolRun made = RunMaker(temp_,
        { "make", "--no-progress", "--stub", Utf8(StubFixture("stub_x86_64.exe")), "--from", Utf8(patch_), "-o",
            Utf8(out), "--sign", Utf8(pfx), "--sign-password-file", Utf8(password) });
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(Shell("osslsigncode verify -CAfile '" + Utf8(cert) + "' -in '" + Utf8(out) + "' >/dev/null 2>&1"), 0);
    ToolRun verified = RunMaker(temp_, { "verify", "--no-progress", "--ca", Utf8(cert), Utf8(out) });
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(verified.out.find("signature valid, archive SHA-256 matches"), std::string::npos) << verified.out;
    // The signed patcher still carries the archive ovra writes, found by the PE reader.
    ExpectPatch(ReadResourcesOf(out), temp_, patch_);

    // A byte of the stub's own resources: the archive and its digest still agree, the
    // signature does not.
    Resources patcher = ReadResourcesOf(out);
    const ResourceLeaf* other = nullptr;
    for (const ResourceLeaf& leaf : patcher.leaves)
        if (!IsPatchLeaf(leaf) && leaf.size > 0)
            other = &leaf;
    ASSERT_NE(other, nullptr);
    std::vector<std::uint8_t> changed = patcher.image;
    changed[static_cast<std::size_t>(other->data - patcher.image.data())] ^= 0x01;
    const fs::path copy = temp_.Path() / "changed.exe";
    npl::test::WriteWholeFile(copy, std::string(changed.begin(), changed.end()));
    ToolRun broken = RunMaker(temp_, { "verify", "--no-progress", "--ca", Utf8(cert), Utf8(copy) });
    EXPECT_EQ(broken.status, 1);
    EXPECT_TRUE(broken.OneErrorLine()) << broken.err;
    EXPECT_NE(broken.err.find("signature"), std::string::npos) << broken.err;

    // A signed patcher is no stub: its signature would break.
    ToolRun resigned = RunMaker(
        temp_, { "make", "--stub", Utf8(out), "--from", Utf8(patch_), "-o", Utf8(temp_.Path() / "again.exe") });
    EXPECT_EQ(resigned.status, 1);
    EXPECT_NE(resigned.err.find("already signed"), std::string::npos) << resigned.err;

    const fs::path wrong = temp_.Path() / "wrong.txt";
    WriteText(wrong, "not the pass phrase\n");
    const fs::path refused = temp_.Path() / "refused.exe";
    ToolRun bad = RunMaker(temp_,
        { "make", "--stub", Utf8(StubFixture("stub_x86_64.exe")), "--from", Utf8(patch_), "-o", Utf8(refused), "--sign",
            Utf8(pfx), "--sign-password-file", Utf8(wrong) });
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.OneErrorLine()) << bad.err;
    EXPECT_NE(bad.err.find("pass phrase"), std::string::npos) << bad.err;
    EXPECT_FALSE(fs::exists(refused));
    // Neither the staged file nor the signer's copy of it stays behind.
    for (const fs::directory_entry& entry : fs::directory_iterator(temp_.Path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.find(".part") == std::string::npos && name.find(".signed") == std::string::npos) << name;
    }
}
#endif

} // namespace
