// The real patcher, started as its own process under Wine with an X server, driven as a person
// would drive it: each scenario prepares an install folder and the uninstall key, presses the
// buttons, reads the message box and then looks at the files and the registry.
#include <windows.h>

#include <commctrl.h>
// The library's objects have a GetClassName of their own, which the system's macro would rename.
#undef GetClassName
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/tovra_archive.h"
#include "file/exe_image_file.h"
#include "file/pe_resource_writer.h"
#include "file/raw_file.h"
#include "npl/platform/lock_file.h"
#include "tests/e2e/patcher_driver.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr DWORD kWaitMs = 20000;
const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmora";

const std::wstring kNotInstalled = L"Velmoraはインストールされていません。";
const std::wstring kNoPatchData = L"パッチデータが見つかりません。";
const std::wstring kPatchFailed = L"パッチ適用中にエラーが発生しました。";
const std::wstring kPatchApplied = L"パッチを適用しました。";
const std::wstring kAnotherPatchRunning = L"別のパッチを適用中です。終わってから、もう一度お試しください。";
const std::wstring kPatchStopped = L"パッチの適用を中止しました。ゲームのファイルは変更されていません。";
const std::wstring kStopQuestion = L"パッチの適用を中止しますか？";

fs::path FromUtf8(const char* text) { return fs::u8path(text); }

const fs::path& PatcherPath()
{
    static const fs::path path = FromUtf8(E2E_PATCHER);
    return path;
}

/// The same patcher with its files compressed and then enciphered (method code+crypt).
const fs::path& CodedPatcherPath()
{
    static const fs::path path = FromUtf8(E2E_CODED_PATCHER);
    return path;
}

/// Every file and folder below `root`: relative path -> "folder", or the file's size and a
/// 64-bit FNV-1a digest of its bytes (short enough to print when two snapshots differ).
using FolderSnapshot = std::map<std::wstring, std::string>;

std::string ReadBytes(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Digest(const std::string& bytes)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char byte : bytes)
        hash = (hash ^ byte) * 1099511628211ull;
    char text[64];
    snprintf(text, sizeof(text), "%zu bytes, %016llx", bytes.size(), static_cast<unsigned long long>(hash));
    return text;
}

FolderSnapshot Snapshot(const fs::path& root)
{
    FolderSnapshot snapshot;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        std::wstring name = item.path().lexically_relative(root).wstring();
        snapshot[name] = item.is_directory() ? std::string("folder") : Digest(ReadBytes(item.path()));
    }
    return snapshot;
}

/// The uninstall key of Velmora, created for one test and deleted after it.
class UninstallKey {
public:
    UninstallKey() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUninstallKey); }
    ~UninstallKey() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUninstallKey); }
    UninstallKey(const UninstallKey&) = delete;
    UninstallKey& operator=(const UninstallKey&) = delete;

    void Set(const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ)
    {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }

    [[nodiscard]] std::optional<std::wstring> Get(const wchar_t* name) const
    {
        wchar_t value[512] = {};
        DWORD size = sizeof(value);
        if (RegGetValueW(HKEY_LOCAL_MACHINE, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, value, &size)
            != ERROR_SUCCESS)
            return std::nullopt;
        return std::wstring(value);
    }
};

/// Whether the program shows a dialog: the patch dialog is waited for unless it is run
/// without one (/silent, a bad command line, /?).
enum class Shows { Dialog, NoDialog };

/// One run of a patcher program; a run still going at the end is ended.
class PatcherRun {
public:
    explicit PatcherRun(const fs::path& program, const std::wstring& arguments = L"", Shows shows = Shows::Dialog)
    {
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        std::wstring commandLine = L"\"" + program.wstring() + L"\"";
        if (!arguments.empty())
            commandLine += L" " + arguments;
        started_ = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       program.parent_path().c_str(), &startup, &process_)
            != FALSE;
        if (started_ && shows == Shows::Dialog)
            dialog_ = e2e::WaitForWindow(e2e::kDialogCaption, process_.dwProcessId, kWaitMs);
    }
    ~PatcherRun()
    {
        if (!started_)
            return;
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(process_.hProcess, 1);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    PatcherRun(const PatcherRun&) = delete;
    PatcherRun& operator=(const PatcherRun&) = delete;

    /// The patch dialog; null when it did not appear.
    [[nodiscard]] HWND Dialog() const { return dialog_; }

    /// Presses Start and returns the text of the message box that follows, after saving a
    /// screenshot of it for review and pressing its OK button.
    std::wstring Start(const std::string& shotName)
    {
        if (!e2e::PressButton(dialog_, IDOK))
            return L"(start button not found)";
        return TakeMessageBox(shotName);
    }

    std::wstring TakeMessageBox(const std::string& shotName)
    {
        HWND box = e2e::WaitForWindow(e2e::kMessageBoxCaption, process_.dwProcessId, kWaitMs);
        if (box == nullptr)
            return L"(no message box)";
        std::wstring text = e2e::ReadMessageBoxText(box);
        Sleep(200);
        fs::create_directories(FromUtf8(E2E_SCREENSHOTS));
        e2e::SaveScreenshot(box, (FromUtf8(E2E_SCREENSHOTS) / (shotName + ".bmp")).wstring());
        e2e::PressButton(box, IDOK);
        if (!e2e::WaitUntilGone(box, kWaitMs))
            return L"(message box stays)";
        return text;
    }

    /// True when the program ended within the wait.
    bool Ended() { return started_ && WaitForSingleObject(process_.hProcess, kWaitMs) == WAIT_OBJECT_0; }

    /// The exit code once the program ended within the wait; -1 otherwise.
    int ExitCode()
    {
        DWORD code = 0;
        if (!Ended() || !GetExitCodeProcess(process_.hProcess, &code))
            return -1;
        return static_cast<int>(code);
    }

    /// Waits for the program to end, watching meanwhile for any visible window of it; true when
    /// one appeared.
    bool ShowedAWindowBeforeEnding()
    {
        bool shown = false;
        while (started_ && WaitForSingleObject(process_.hProcess, 5) == WAIT_TIMEOUT) {
            struct Search {
                DWORD processId;
                bool found;
            } search { process_.dwProcessId, false };
            EnumWindows(
                [](HWND window, LPARAM parameter) -> BOOL {
                    auto* s = reinterpret_cast<Search*>(parameter);
                    DWORD owner = 0;
                    GetWindowThreadProcessId(window, &owner);
                    if (owner == s->processId && IsWindowVisible(window))
                        s->found = true;
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&search));
            shown = shown || search.found;
        }
        return shown;
    }

    [[nodiscard]] DWORD ProcessId() const { return process_.dwProcessId; }

    /// True while the patch dialog is still shown.
    [[nodiscard]] bool DialogOpen() const { return IsWindow(dialog_) && IsWindowVisible(dialog_); }

private:
    bool started_ = false;
    PROCESS_INFORMATION process_ = {};
    HWND dialog_ = nullptr;
};

std::string ScenarioName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        if (c == '/')
            c = '_';
    }
    return name;
}

/// A file given the read-only attribute, cleared again at the end so that the folder can go.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const fs::path& path)
        : path_(path)
    {
        set_ = SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_READONLY) != FALSE;
    }
    ~ReadOnlyFile() { SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    [[nodiscard]] bool IsSet() const { return set_; }

private:
    fs::path path_;
    bool set_ = false;
};

/// A file held open by this process without letting anyone else open it, as a running game
/// holds its files.
class FileInUse {
public:
    explicit FileInUse(const fs::path& path)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr))
    {
    }
    ~FileInUse()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    FileInUse(const FileInUse&) = delete;
    FileInUse& operator=(const FileInUse&) = delete;
    [[nodiscard]] bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

class PatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        content_ = FromUtf8(E2E_PATCH_CONTENT);
        install_ = temp_.Path() / L"Velmora";
        MakeOldInstall(install_);
    }

    /// An installed game: old versions of the patch's files, its folders, and a save the patch
    /// does not know.
    void MakeOldInstall(const fs::path& folder)
    {
        fs::create_directories(folder / L"sub");
        fs::create_directories(folder / L"表示");
        WriteBytes(folder / L"a_first.txt", "old first file\r\n");
        WriteBytes(folder / L"empty.dat", "old bytes of a file the patch empties");
        WriteBytes(folder / L"sub" / L"inner.dat", "old inner");
        WriteBytes(folder / L"zz_block.bin", std::string(70000, 'o'));
        WriteBytes(folder / L"save01.dat", "the player's save");
    }

    void Install(const fs::path& folder, const std::wstring& suffix = L"")
    {
        key_.Set(L"InstallLocation", folder.wstring() + suffix);
        key_.Set(L"DisplayVersion", L"1.00");
    }

    /// Each file of the patch content must now be in `folder`, byte for byte, beside the save
    /// the patch does not know, and nothing else: no temporary file stays behind.
    void ExpectPatched(const fs::path& folder)
    {
        FolderSnapshot expected = Snapshot(content_);
        expected[L"save01.dat"] = Digest("the player's save");
        EXPECT_EQ(Snapshot(folder), expected);
        EXPECT_EQ(expected.size(), 8u); // 6 files, 2 folders
        EXPECT_EQ(key_.Get(L"DisplayVersion"), L"1.01");
    }

    void ExpectUntouched(const FolderSnapshot& before)
    {
        EXPECT_EQ(Snapshot(install_), before);
        EXPECT_EQ(key_.Get(L"DisplayVersion"), L"1.00");
    }

    npl::test::TempFolder temp_;
    fs::path content_;
    fs::path install_;
    UninstallKey key_;
};

// Temporary files that an interrupted run (of a process no longer running) left behind are
// recognised and removed.
TEST_F(PatcherTest, AppliesThePatchAndRecordsTheVersion)
{
    Install(install_);
    WriteBytes(install_ / L".extract-4000000001-7.part", "half a file");
    WriteBytes(install_ / L"sub" / L".extract-4000000001-8.old", "an old file kept during a replacement");
    PatcherRun run(PatcherPath());
    ASSERT_NE(run.Dialog(), nullptr);
    EXPECT_EQ(run.Start(ScenarioName()), kPatchApplied);
    EXPECT_TRUE(run.Ended());
    ExpectPatched(install_);
}

// The patch signed by velmora-patch (Authenticode, a certificate made by the build): the
// signature changes nothing the patcher reads.
TEST_F(PatcherTest, AppliesASignedPatch)
{
    Install(install_);
    PatcherRun run(FromUtf8(E2E_SIGNED_PATCHER));
    ASSERT_NE(run.Dialog(), nullptr);
    EXPECT_EQ(run.Start(ScenarioName()), kPatchApplied);
    EXPECT_TRUE(run.Ended());
    ExpectPatched(install_);
}

// Coded entries, chained coder and cipher, opened as the patch run opens every entry: streaming,
// with the default pass phrase.
TEST_F(PatcherTest, AppliesACodedPatch)
{
    Install(install_);
    PatcherRun run(CodedPatcherPath());
    ASSERT_NE(run.Dialog(), nullptr);
    EXPECT_EQ(run.Start(ScenarioName()), kPatchApplied);
    EXPECT_TRUE(run.Ended());
    ExpectPatched(install_);
}

// The trail byte of 表 is 0x5C, the backslash: a location ending in it still needs one
// appended, or every file would land beside the folder instead of in it.
TEST_F(PatcherTest, InstallFolderEndingInADoubleByteCharacterWithTrailByte5C)
{
    fs::path folder = temp_.Path() / L"ゲーム表";
    MakeOldInstall(folder);
    Install(folder);
    FolderSnapshot around = Snapshot(temp_.Path());
    PatcherRun run(PatcherPath());
    ASSERT_NE(run.Dialog(), nullptr);
    EXPECT_EQ(run.Start(ScenarioName()), kPatchApplied);
    EXPECT_TRUE(run.Ended());
    ExpectPatched(folder);
    // Nothing new beside the folder.
    for (const auto& item : fs::directory_iterator(temp_.Path()))
        EXPECT_TRUE(around.count(item.path().lexically_relative(temp_.Path()).wstring()) == 1) << item.path();
}

TEST_F(PatcherTest, InstallLocationEndingInABackslashIsTakenAsItIs)
{
    Install(install_, L"\\");
    PatcherRun run(PatcherPath());
    ASSERT_NE(run.Dialog(), nullptr);
    EXPECT_EQ(run.Start(ScenarioName()), kPatchApplied);
    EXPECT_TRUE(run.Ended());
    ExpectPatched(install_);
}

// Two patchers started together must not both work on the game: the second one is told that
// another patch is running and changes nothing, and can be started again once the first is done.
TEST_F(PatcherTest, ASecondRunWaitsForThePatchAlreadyRunning)
{
    Install(install_);
    FolderSnapshot before = Snapshot(install_);
    npl::platform::LockFile otherRun; // what a patcher holds while it runs
    ASSERT_EQ(otherRun.Acquire((install_ / L".velmora-patch.lock").u16string()), npl::platform::FileSystemResult::Ok);
    PatcherRun run(PatcherPath());
    ASSERT_NE(run.Dialog(), nullptr);
    EXPECT_EQ(run.Start(ScenarioName()), kAnotherPatchRunning);
    EXPECT_TRUE(run.DialogOpen());
    otherRun.Release();
    ExpectUntouched(before);

    EXPECT_EQ(run.Start(ScenarioName() + "_after"), kPatchApplied);
    EXPECT_TRUE(run.Ended());
    ExpectPatched(install_);
}

// The location is used exactly as the registry holds it. Read through the ANSI code page, a
// character outside it would become a look-alike (é as e, ¥ as a backslash) and another folder
// would be patched.
TEST_F(PatcherTest, InstallFolderNamedOutsideTheCodePageIsPatchedNotItsLookAlike)
{
    for (const wchar_t* name : { L"Velmoré", L"Velmora¥1.01" }) {
        SCOPED_TRACE(testing::Message() << "folder " << fs::path(name).string());
        const fs::path folder = temp_.Path() / name;
        const fs::path lookAlike = temp_.Path() / (name == std::wstring(L"Velmoré") ? L"Velmore" : L"Velmora\\1.01");
        MakeOldInstall(folder);
        MakeOldInstall(lookAlike);
        const FolderSnapshot lookAlikeBefore = Snapshot(lookAlike);
        Install(folder);
        PatcherRun run(PatcherPath());
        ASSERT_NE(run.Dialog(), nullptr);
        EXPECT_EQ(run.Start(ScenarioName()), kPatchApplied);
        EXPECT_TRUE(run.Ended());
        ExpectPatched(folder);
        EXPECT_EQ(Snapshot(lookAlike), lookAlikeBefore);
    }
}

// Install folders named outside code page 932 that no 8-bit call could name: Cyrillic, and an
// emoji, which UTF-16 holds as a surrogate pair (Latin letters outside it are the look-alike
// test's above). The location stays UTF-16 from the registry to the file calls, so each is
// patched whole like any other folder. (Paths past 260 characters are the procedure test's:
// this test's own file listing cannot walk them under Wine.)
TEST_F(PatcherTest, InstallFoldersNamedOutsideTheCodePageArePatchedWhole)
{
    const struct {
        const char* what;
        fs::path folder;
    } cases[] = {
        { "cyrillic", temp_.Path() / L"Велмора" },
        { "emoji", temp_.Path() / L"Velmora \U0001F3AE" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MakeOldInstall(c.folder);
        Install(c.folder);
        PatcherRun run(PatcherPath());
        ASSERT_NE(run.Dialog(), nullptr);
        EXPECT_EQ(run.Start(ScenarioName() + "_" + c.what), kPatchApplied);
        EXPECT_TRUE(run.Ended());
        ExpectPatched(c.folder);
    }
}

// A REG_EXPAND_SZ location names its folder through environment variables.
TEST_F(PatcherTest, ExpandableInstallLocationIsExpanded)
{
    ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_E2E_ROOT", temp_.Path().c_str()));
    key_.Set(L"InstallLocation", L"%VELMORA_E2E_ROOT%\\Velmora", REG_EXPAND_SZ);
    key_.Set(L"DisplayVersion", L"1.00");
    PatcherRun run(PatcherPath()); // inherits the variable
    ASSERT_NE(run.Dialog(), nullptr);
    EXPECT_EQ(run.Start(ScenarioName()), kPatchApplied);
    EXPECT_TRUE(run.Ended());
    ExpectPatched(install_);
    SetEnvironmentVariableW(L"VELMORA_E2E_ROOT", nullptr);
}

struct NotInstalledCase {
    const char* name;
    bool keyExists;
    const wchar_t* location;
};

class NotInstalledTest : public PatcherTest, public ::testing::WithParamInterface<NotInstalledCase> { };

TEST_P(NotInstalledTest, SaysSoAndStaysOpenUntilExit)
{
    if (GetParam().keyExists)
        key_.Set(L"InstallLocation", GetParam().location);
    FolderSnapshot before = Snapshot(install_);
    PatcherRun run(PatcherPath());
    ASSERT_NE(run.Dialog(), nullptr);
    EXPECT_EQ(run.Start(ScenarioName()), kNotInstalled);
    EXPECT_TRUE(run.DialogOpen());
    // Start again repeats the lookup.
    EXPECT_EQ(run.Start(ScenarioName() + "_again"), kNotInstalled);
    EXPECT_TRUE(run.DialogOpen());
    EXPECT_TRUE(e2e::PressButton(run.Dialog(), IDCANCEL));
    EXPECT_TRUE(run.Ended());
    EXPECT_EQ(Snapshot(install_), before);
    EXPECT_EQ(key_.Get(L"DisplayVersion"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, NotInstalledTest,
    // A relative location would be taken from whatever the current folder is.
    ::testing::Values(NotInstalledCase { "KeyMissing", false, L"" },
        NotInstalledCase { "InstallLocationEmpty", true, L"" },
        NotInstalledCase { "InstallLocationRelative", true, L"Velmora" },
        NotInstalledCase { "InstallLocationOnTheCurrentDrive", true, L"\\Games\\Velmora" }),
    [](const auto& testCase) { return std::string(testCase.param.name); });

/// Copies the patcher into `folder` (keeping its file name, which is the message boxes'
/// caption) and returns the copy's path and the file offset and size of its archive resource,
/// found by the library's own PE reader.
fs::path CopyPatcher(const fs::path& folder, std::uint32_t* archiveOffset, std::uint32_t* archiveSize,
    const fs::path& patcher = PatcherPath())
{
    fs::create_directories(folder);
    fs::path copy = folder / patcher.filename();
    fs::copy_file(patcher, copy, fs::copy_options::overwrite_existing);
    ERawFile file;
    EXEImageFileObject image;
    EXPECT_EQ(file.Open(copy.string().c_str(), NPLFileObject::modeRead), 0);
    EXPECT_EQ(image.OpenPEImageFile(&file), nullptr);
    EXPECT_EQ(image.FindResourceData("RT_RCDATA", "IDR_ARCHIVE", 0, archiveOffset, archiveSize), nullptr);
    return copy;
}

enum class PatchData { Missing, DamagedArchive };

struct NoPatchDataCase {
    const char* name;
    PatchData data;
};

class NoPatchDataTest : public PatcherTest, public ::testing::WithParamInterface<NoPatchDataCase> { };

TEST_P(NoPatchDataTest, SaysSoAndEnds)
{
    Install(install_);
    fs::path program = FromUtf8(E2E_PATCHER_WITHOUT_ARCHIVE);
    if (GetParam().data == PatchData::DamagedArchive) {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        program = CopyPatcher(temp_.Path() / L"damaged", &offset, &size);
        ASSERT_GT(size, 16u);
        // The container's signature.
        std::string bytes = ReadBytes(program);
        bytes[offset] = static_cast<char>(bytes[offset] ^ 0xFF);
        WriteBytes(program, bytes);
    }
    FolderSnapshot before = Snapshot(install_);
    PatcherRun run(program);
    ASSERT_NE(run.Dialog(), nullptr);
    EXPECT_EQ(run.Start(ScenarioName()), kNoPatchData);
    EXPECT_TRUE(run.Ended());
    ExpectUntouched(before);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoPatchDataTest,
    ::testing::Values(NoPatchDataCase { "NoArchiveResource", PatchData::Missing },
        NoPatchDataCase { "DamagedArchive", PatchData::DamagedArchive }),
    [](const auto& testCase) { return std::string(testCase.param.name); });

enum class Fault {
    ReadOnlyTarget,
    TargetInUse,
    MissingSubFolder,
    DamagedEntry,
    UnsafeEntryName,
    ChecksumMismatch,
    DiskFullWhileStaging,
    AccessRefused,
};

struct FailureCase {
    const char* name;
    Fault fault;
    /// Words of the cause the box names, below its first line.
    const wchar_t* cause;
    /// The kind as the log names it.
    const char* loggedKind;
    /// The file the box names (below the install folder); null when the case names none for sure.
    const wchar_t* file;
};

/// An environment variable of this process, inherited by the programs it starts, for a scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const wchar_t* value)
        : name_(name)
    {
        SetEnvironmentVariableW(name_, value);
    }
    ~ScopedEnvironment() { SetEnvironmentVariableW(name_, nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const wchar_t* name_;
};

std::wstring WideFromUtf8(const std::string& text)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

class FailureTest : public PatcherTest, public ::testing::WithParamInterface<FailureCase> { };

TEST_P(FailureTest, ReportsTheErrorAndRecordsNoVersion)
{
    Install(install_);
    fs::path program = PatcherPath();
    std::optional<ReadOnlyFile> readOnly;
    std::optional<FileInUse> inUse;
    switch (GetParam().fault) {
    case Fault::ReadOnlyTarget:
        readOnly.emplace(install_ / L"sub" / L"inner.dat");
        ASSERT_TRUE(readOnly->IsSet());
        break;
    case Fault::TargetInUse:
        inUse.emplace(install_ / L"sub" / L"inner.dat");
        ASSERT_TRUE(inUse->IsOpen());
        break;
    case Fault::MissingSubFolder:
        fs::remove_all(install_ / L"sub");
        break;
    case Fault::DamagedEntry: {
        // The last stored file of the root claims one byte more than its record holds.
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        program = CopyPatcher(temp_.Path() / L"damaged", &offset, &size);
        std::string bytes = ReadBytes(program);
        const std::string name("zz_block.bin", 13);
        std::size_t at = bytes.find(name, offset);
        ASSERT_NE(at, std::string::npos);
        ASSERT_LT(at, std::size_t { offset } + size);
        // Entry layout: 8-byte length, fields up to 36 bytes, extra length (0 here), name length.
        ASSERT_EQ(bytes.substr(at - 8, 8), std::string("\0\0\0\0\x0d\0\0\0", 8));
        ASSERT_EQ(bytes.substr(at - 40, 8), std::string("\x01\0\x01\0\0\0\0\0", 8));
        bytes[at - 40] = 0x02;
        WriteBytes(program, bytes);
        break;
    }
    case Fault::ChecksumMismatch: {
        // The archive ends with the last written entry's record, whose last 4 bytes are its
        // checksum: the content decodes in full, and only the checksum says it is not what was
        // packed.
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        program = CopyPatcher(temp_.Path() / L"damaged", &offset, &size, CodedPatcherPath());
        ASSERT_GT(size, 4u);
        std::string bytes = ReadBytes(program);
        bytes[offset + size - 1] = static_cast<char>(bytes[offset + size - 1] ^ 0x01);
        WriteBytes(program, bytes);
        break;
    }
    case Fault::UnsafeEntryName: {
        // A name of the same length that would reach the folder above the install.
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        program = CopyPatcher(temp_.Path() / L"damaged", &offset, &size);
        std::string bytes = ReadBytes(program);
        std::size_t at = bytes.find(std::string("a_first.txt", 12), offset);
        ASSERT_NE(at, std::string::npos);
        ASSERT_LT(at, std::size_t { offset } + size);
        bytes.replace(at, 11, "..\\first.tx");
        WriteBytes(program, bytes);
        break;
    }
    case Fault::DiskFullWhileStaging:
    case Fault::AccessRefused:
        break; // set for the patcher's process below
    }
    // Faults of the system, set for the patcher's process through the test seam it is built with:
    // the log's two opening lines are its first writes, the first file staged its third.
    std::optional<ScopedEnvironment> injected;
    if (GetParam().fault == Fault::DiskFullWhileStaging)
        injected.emplace(L"NPL_INJECT_FAULT", L"write:3:disk-full");
    else if (GetParam().fault == Fault::AccessRefused)
        injected.emplace(L"NPL_INJECT_FAULT", L"create:1:access-denied");
    const fs::path log = temp_.Path() / L"logs" / L"パッチ.log";
    fs::create_directories(log.parent_path());
    WriteBytes(log, ""); // there already, so that opening it is no file creation
    FolderSnapshot before = Snapshot(install_);
    PatcherRun run(program, L"/log=\"" + log.wstring() + L"\"");
    injected.reset();
    ASSERT_NE(run.Dialog(), nullptr);
    const std::wstring text = run.Start(ScenarioName());
    // The sentence of old first; then the file, the cause and what to do, and the log's path.
    EXPECT_EQ(text.substr(0, kPatchFailed.size() + 2), kPatchFailed + L"\n\n") << text;
    EXPECT_NE(text.find(GetParam().cause), std::wstring::npos) << text;
    if (GetParam().file != nullptr) {
        EXPECT_NE(text.find(std::wstring(L"ファイル: ") + GetParam().file + L"\n"), std::wstring::npos) << text;
    }
    EXPECT_NE(text.find(L"ログ: " + log.wstring()), std::wstring::npos) << text;
    EXPECT_EQ(run.ExitCode(),
        GetParam().fault == Fault::DamagedEntry || GetParam().fault == Fault::UnsafeEntryName
                || GetParam().fault == Fault::ChecksumMismatch
            ? 2
            : 3);
    ExpectUntouched(before);
    EXPECT_FALSE(fs::exists(temp_.Path() / L"first.tx"));
    // The log holds the same reason: its kind and the words the player was shown.
    const std::wstring logged = WideFromUtf8(ReadBytes(log));
    EXPECT_NE(logged.find(L"outcome: the patch failed and nothing was changed"), std::wstring::npos) << logged;
    EXPECT_NE(logged.find(L"[" + WideFromUtf8(GetParam().loggedKind) + L"]"), std::wstring::npos) << logged;
    const std::size_t told = logged.find(L"told the player: ");
    ASSERT_NE(told, std::wstring::npos) << logged;
    EXPECT_NE(logged.substr(told, logged.find(L"\r\n", told) - told).find(GetParam().cause), std::wstring::npos)
        << logged;
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureTest,
    ::testing::Values(FailureCase { "ReadOnlyTarget", Fault::ReadOnlyTarget, L"ファイルが読み取り専用になっています。",
                          "read-only", L"sub\\inner.dat" },
        FailureCase { "TargetInUse", Fault::TargetInUse,
            L"ゲームとランチャーを終了してから、もう一度「開始」を押してください。", "in use", L"sub\\inner.dat" },
        FailureCase { "MissingSubFolder", Fault::MissingSubFolder,
            L"ゲームのフォルダーが見つかりません。ゲームを修復するか、インストールし直して", "missing folder", L"sub" },
        FailureCase { "DamagedEntry", Fault::DamagedEntry, L"パッチをもう一度ダウンロードしてください。",
            "damaged patch data", L"zz_block.bin" },
        FailureCase { "UnsafeEntryName", Fault::UnsafeEntryName, L"パッチをもう一度ダウンロードしてください。",
            "damaged patch data", nullptr },
        FailureCase { "ChecksumMismatch", Fault::ChecksumMismatch, L"パッチをもう一度ダウンロードしてください。",
            "damaged patch data", nullptr },
        FailureCase { "DiskFullWhileStaging", Fault::DiskFullWhileStaging,
            L"ディスクの空き容量が足りません。不要なファイルを削除してから", "no space", nullptr },
        FailureCase { "AccessRefused", Fault::AccessRefused, L"「管理者として実行」", "access denied", nullptr }),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(PatcherTest, SystemMenuOpensTheAboutBox)
{
    Install(install_);
    FolderSnapshot before = Snapshot(install_);
    PatcherRun run(PatcherPath());
    ASSERT_NE(run.Dialog(), nullptr);
    ASSERT_TRUE(e2e::ChooseSystemCommand(run.Dialog(), e2e::kAboutCommand));
    HWND about = e2e::WaitForWindow(e2e::kAboutCaption, 0, kWaitMs);
    ASSERT_NE(about, nullptr);
    fs::create_directories(FromUtf8(E2E_SCREENSHOTS));
    e2e::SaveScreenshot(about, (FromUtf8(E2E_SCREENSHOTS) / (ScenarioName() + ".bmp")).wstring());
    EXPECT_TRUE(e2e::PressButton(about, IDOK));
    EXPECT_TRUE(e2e::WaitUntilGone(about, kWaitMs));
    EXPECT_TRUE(run.DialogOpen());
    EXPECT_TRUE(e2e::PressButton(run.Dialog(), IDCANCEL));
    EXPECT_TRUE(run.Ended());
    ExpectUntouched(before);
}

struct LeaveCase {
    const char* name;
    bool closeBox;
};

class LeaveTest : public PatcherTest, public ::testing::WithParamInterface<LeaveCase> { };

TEST_P(LeaveTest, EndsTheProgramTouchingNothing)
{
    Install(install_);
    FolderSnapshot before = Snapshot(install_);
    PatcherRun run(PatcherPath());
    ASSERT_NE(run.Dialog(), nullptr);
    if (GetParam().closeBox)
        EXPECT_TRUE(e2e::ChooseSystemCommand(run.Dialog(), SC_CLOSE));
    else
        EXPECT_TRUE(e2e::PressButton(run.Dialog(), IDCANCEL));
    EXPECT_TRUE(run.Ended());
    ExpectUntouched(before);
}

INSTANTIATE_TEST_SUITE_P(Cases, LeaveTest,
    ::testing::Values(LeaveCase { "CloseBox", true }, LeaveCase { "ExitButton", false }),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Unattended runs for a launcher: no window is ever shown, and the exit code tells the outcome.
enum class SilentSetup { Installed, NotInstalled, NoArchive, DamagedEntry, ReadOnlyTarget, AnotherRun, BadOption };

struct SilentCase {
    const char* name;
    SilentSetup setup;
    int exitCode;
    bool patched;
};

class SilentTest : public PatcherTest, public ::testing::WithParamInterface<SilentCase> { };

TEST_P(SilentTest, GivesTheExitCodeWithNoWindow)
{
    const SilentCase& c = GetParam();
    if (c.setup != SilentSetup::NotInstalled)
        Install(install_);
    fs::path program = PatcherPath();
    std::wstring arguments = L"/silent";
    std::optional<ReadOnlyFile> readOnly;
    npl::platform::LockFile otherRun;
    switch (c.setup) {
    case SilentSetup::NoArchive:
        program = FromUtf8(E2E_PATCHER_WITHOUT_ARCHIVE);
        break;
    case SilentSetup::DamagedEntry: {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        program = CopyPatcher(temp_.Path() / L"damaged", &offset, &size, CodedPatcherPath());
        std::string bytes = ReadBytes(program);
        bytes[offset + size - 1] = static_cast<char>(bytes[offset + size - 1] ^ 0x01);
        WriteBytes(program, bytes);
        break;
    }
    case SilentSetup::ReadOnlyTarget:
        readOnly.emplace(install_ / L"a_first.txt");
        ASSERT_TRUE(readOnly->IsSet());
        break;
    case SilentSetup::AnotherRun:
        ASSERT_EQ(
            otherRun.Acquire((install_ / L".velmora-patch.lock").u16string()), npl::platform::FileSystemResult::Ok);
        break;
    case SilentSetup::BadOption:
        arguments += L" /dir=relative\\folder";
        break;
    default:
        break;
    }
    const fs::path log = temp_.Path() / L"silent.log";
    arguments += L" /log=\"" + log.wstring() + L"\"";
    FolderSnapshot before = Snapshot(install_);
    PatcherRun run(program, arguments, Shows::NoDialog);
    EXPECT_FALSE(run.ShowedAWindowBeforeEnding());
    EXPECT_EQ(run.ExitCode(), c.exitCode);
    if (c.patched) {
        ExpectPatched(install_);
    } else {
        EXPECT_EQ(Snapshot(install_), before);
        EXPECT_NE(key_.Get(L"DisplayVersion"), std::optional<std::wstring>(L"1.01"));
    }
    otherRun.Release();
    // Every run that got as far as running logs its exit code.
    if (c.setup != SilentSetup::BadOption) {
        EXPECT_NE(ReadBytes(log).find("(exit code " + std::to_string(c.exitCode) + ")"), std::string::npos)
            << ReadBytes(log);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentTest,
    ::testing::Values(SilentCase { "Applied", SilentSetup::Installed, 0, true },
        SilentCase { "NotInstalled", SilentSetup::NotInstalled, 1, false },
        SilentCase { "NoPatchData", SilentSetup::NoArchive, 2, false },
        SilentCase { "DamagedPatchData", SilentSetup::DamagedEntry, 2, false },
        SilentCase { "Failed", SilentSetup::ReadOnlyTarget, 3, false },
        SilentCase { "AnotherRunRunning", SilentSetup::AnotherRun, 3, false },
        SilentCase { "BadCommandLine", SilentSetup::BadOption, 5, false }),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// /dir patches a folder that no registry names; the version goes only to an uninstall key that
// names that folder, never to one that names another install.
TEST_F(PatcherTest, DirPatchesAFolderNoRegistryNames)
{
    const fs::path copy = temp_.Path() / L"ランチャー" / L"Velmora";
    MakeOldInstall(copy);
    for (bool keyNamesAnotherFolder : { false, true }) {
        SCOPED_TRACE(keyNamesAnotherFolder ? "key names another install" : "no key");
        if (keyNamesAnotherFolder) {
            fs::remove_all(copy);
            MakeOldInstall(copy);
            Install(install_);
        }
        const FolderSnapshot registered = Snapshot(install_);
        PatcherRun run(PatcherPath(), L"/silent /dir=\"" + copy.wstring() + L"\"", Shows::NoDialog);
        EXPECT_FALSE(run.ShowedAWindowBeforeEnding());
        EXPECT_EQ(run.ExitCode(), 0);
        FolderSnapshot expected = Snapshot(content_);
        expected[L"save01.dat"] = Digest("the player's save");
        EXPECT_EQ(Snapshot(copy), expected);
        EXPECT_EQ(Snapshot(install_), registered);
        EXPECT_EQ(
            key_.Get(L"DisplayVersion"), keyNamesAnotherFolder ? std::optional<std::wstring>(L"1.00") : std::nullopt);
    }
    // The key's own folder given with /dir, in another letter case: recorded.
    std::wstring spelled = install_.wstring();
    for (wchar_t& c : spelled)
        c = static_cast<wchar_t>(towupper(c));
    PatcherRun run(PatcherPath(), L"/silent /dir=\"" + spelled + L"\"", Shows::NoDialog);
    EXPECT_EQ(run.ExitCode(), 0);
    ExpectPatched(install_);
}

// /? lists the options in a box; a bad command line says what was not understood, lists them,
// and changes nothing.
TEST_F(PatcherTest, HelpAndBadCommandLineShowTheOptions)
{
    Install(install_);
    FolderSnapshot before = Snapshot(install_);
    struct Case {
        const wchar_t* arguments;
        const wchar_t* firstLine;
        int exitCode;
    };
    for (const Case& c : { Case { L"/?", L"使い方: VelmoraPatch.exe [/silent] [/dir=フォルダー] [/log=ファイル]", 0 },
             Case { L"/verbose", L"コマンドラインが正しくありません: /verbose", 5 } }) {
        PatcherRun run(PatcherPath(), c.arguments, Shows::NoDialog);
        const std::wstring text = run.TakeMessageBox(ScenarioName() + (c.exitCode == 0 ? "_help" : "_bad"));
        EXPECT_EQ(text.substr(0, std::wcslen(c.firstLine)), c.firstLine) << text;
        EXPECT_NE(text.find(L"/silent\tウィンドウもメッセージも表示せずに適用します。"), std::wstring::npos) << text;
        EXPECT_NE(text.find(L"5 コマンドラインの誤り"), std::wstring::npos) << text;
        EXPECT_EQ(run.ExitCode(), c.exitCode);
    }
    ExpectUntouched(before);
}

constexpr int kProgressBarId = 1000;
constexpr int kCurrentFileId = 1001;
constexpr std::size_t kLargeEntryBytes = 256u << 20;

/// Writes an archive of stored files, all in its root, with the library's own writer.
bool WriteFlatArchive(NPLFileObject& file, const std::vector<std::pair<std::string, std::string>>& files)
{
    TOVRAArchive archive;
    TOVRAArchive::EDirectory list;
    for (const auto& [name, content] : files) {
        FileInfo info;
        if (info.SetName(name.c_str()) != 0)
            return false;
        info.attribute = 0;
        info.encodeType = FileInfo::EncodeRaw;
        if (list.AddEntry(info) != 0)
            return false;
    }
    if (archive.Open(&file, &list) != 0)
        return false;
    for (const auto& [name, content] : files) {
        if (archive.OpenEntry(name.c_str(), nullptr, 0) != 0)
            return false;
        for (std::size_t at = 0; at < content.size();) {
            const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(1u << 20, content.size() - at));
            if (archive.Write(content.data() + at, count) != count)
                return false;
            at += count;
        }
        if (archive.CloseEntry() != 0)
            return false;
    }
    return archive.Close() == 0;
}

/// A patcher made at test time whose patch holds one large file and a small one: the archive written by the library's
/// writer, put into a copy of the patcher without an archive by the library's resource writer.
const fs::path& LargePatcher(const fs::path& scratch)
{
    static fs::path made;
    if (!made.empty() && fs::exists(made))
        return made;
    const fs::path folder = scratch / L"large";
    fs::create_directories(folder);
    const fs::path archivePath = folder / L"patch.ovra";
    {
        std::string large(kLargeEntryBytes, '\0');
        for (std::size_t i = 0; i < large.size(); ++i)
            large[i] = static_cast<char>((i * 2654435761u) >> 13);
        ERawFile file;
        EXPECT_EQ(file.Open(archivePath.string().c_str(),
                      NPLFileObject::modeCreate | NPLFileObject::modeRead | NPLFileObject::modeWrite),
            0);
        EXPECT_TRUE(
            WriteFlatArchive(file, { { "a_first.txt", "new first file\r\n" }, { "zz_large.bin", std::move(large) } }));
        file.Close();
    }
    const std::string archive = ReadBytes(archivePath);
    const std::string image = ReadBytes(FromUtf8(E2E_PATCHER_WITHOUT_ARCHIVE));
    npl::pe::ResourcePut put;
    put.type = npl::pe::ResourceKey::Ascii("RT_RCDATA");
    put.name = npl::pe::ResourceKey::Ascii("IDR_ARCHIVE");
    put.language = npl::pe::ResourceKey::Id(1041);
    put.data = reinterpret_cast<const std::uint8_t*>(archive.data());
    put.size = static_cast<std::uint32_t>(archive.size());
    std::vector<std::uint8_t> written;
    EXPECT_EQ(
        npl::pe::WriteResources(reinterpret_cast<const std::uint8_t*>(image.data()), image.size(), { put }, &written),
        npl::pe::ResourceWriteResult::Ok);
    fs::remove(archivePath);
    const fs::path program = folder / L"VelmoraPatch.exe";
    WriteBytes(program, std::string(written.begin(), written.end()));
    made = program;
    return made;
}

/// The large patch's run: the install holds old versions of its files.
class LargePatchTest : public PatcherTest {
protected:
    static void SetUpTestSuite() { scratch_ = new npl::test::TempFolder; }
    static void TearDownTestSuite()
    {
        delete scratch_;
        scratch_ = nullptr;
    }

    void SetUp() override
    {
        PatcherTest::SetUp();
        WriteBytes(install_ / L"zz_large.bin", std::string(1 << 20, 'o'));
        Install(install_);
        program_ = LargePatcher(scratch_->Path());
        ASSERT_TRUE(fs::exists(program_));
    }

    static int ProgressPosition(HWND dialog)
    {
        DWORD_PTR position = 0;
        if (SendMessageTimeoutW(GetDlgItem(dialog, kProgressBarId), PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 1000, &position)
            == 0)
            return -1;
        return static_cast<int>(position);
    }

    static npl::test::TempFolder* scratch_;
    fs::path program_;
};

npl::test::TempFolder* LargePatchTest::scratch_ = nullptr;

// While 256 MiB are written, the window answers at once every time it is asked, the bar moves
// on, the file being written is named, and both buttons wait for the end.
TEST_F(LargePatchTest, TheWindowAnswersAndShowsProgressDuringTheRun)
{
    PatcherRun run(program_);
    ASSERT_NE(run.Dialog(), nullptr);
    ASSERT_TRUE(e2e::PressButton(run.Dialog(), IDOK));
    int asked = 0;
    int answered = 0;
    int firstPosition = -1;
    int lastPosition = -1;
    bool buttonsDisabled = true;
    std::wstring fileShown;
    bool shot = false;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 120000) {
        HWND box = e2e::WaitForWindow(e2e::kMessageBoxCaption, run.ProcessId(), 0);
        if (box != nullptr)
            break;
        DWORD_PTR result = 0;
        ++asked;
        if (SendMessageTimeoutW(run.Dialog(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result) != 0)
            ++answered;
        const int position = ProgressPosition(run.Dialog());
        if (position > 0 && firstPosition < 0)
            firstPosition = position;
        if (position > lastPosition)
            lastPosition = position;
        if (position > 0 && position < 10000) {
            buttonsDisabled = buttonsDisabled && !IsWindowEnabled(GetDlgItem(run.Dialog(), IDOK))
                && !IsWindowEnabled(GetDlgItem(run.Dialog(), IDCANCEL));
            const std::wstring file = e2e::ReadControlText(run.Dialog(), kCurrentFileId);
            if (!file.empty())
                fileShown = file;
            if (!shot && position > 2000) {
                fs::create_directories(FromUtf8(E2E_SCREENSHOTS));
                shot = e2e::SaveScreenshot(
                    run.Dialog(), (FromUtf8(E2E_SCREENSHOTS) / (ScenarioName() + "_mid_run.bmp")).wstring());
            }
        }
        Sleep(100);
    }
    EXPECT_GE(asked, 5);
    EXPECT_EQ(answered, asked);
    EXPECT_GT(firstPosition, 0);
    EXPECT_GT(lastPosition, firstPosition) << "the bar moved on";
    EXPECT_TRUE(buttonsDisabled);
    EXPECT_EQ(fileShown, L"zz_large.bin");
    EXPECT_TRUE(shot);
    EXPECT_EQ(run.TakeMessageBox(ScenarioName()), kPatchApplied);
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(ReadBytes(install_ / L"zz_large.bin").size(), kLargeEntryBytes);
    EXPECT_EQ(key_.Get(L"DisplayVersion"), L"1.01");
}

// The close box during the run asks whether to stop (the question comes only while a run is
// going); "Yes" stops it before anything is replaced: the folder as it was, byte for byte, and
// no version. The close box is pressed right behind 開始: the files of this patch are written
// within a second, and a stop is heeded only until the old files begin to be replaced.
TEST_F(LargePatchTest, StoppingMidRunLeavesTheFolderAsItWas)
{
    const FolderSnapshot before = Snapshot(install_);
    PatcherRun run(program_);
    ASSERT_NE(run.Dialog(), nullptr);
    ASSERT_TRUE(e2e::PressButton(run.Dialog(), IDOK));
    ASSERT_TRUE(e2e::ChooseSystemCommand(run.Dialog(), SC_CLOSE));
    HWND question = e2e::WaitForWindow(e2e::kMessageBoxCaption, run.ProcessId(), kWaitMs);
    ASSERT_NE(question, nullptr);
    // Answered at once, while the files are still being written; the text is checked after.
    const std::wstring asked = e2e::ReadMessageBoxText(question);
    ASSERT_TRUE(e2e::PressButton(question, IDYES));
    EXPECT_EQ(asked, kStopQuestion);
    ASSERT_TRUE(e2e::WaitUntilGone(question, kWaitMs));
    EXPECT_EQ(run.TakeMessageBox(ScenarioName()), kPatchStopped);
    EXPECT_EQ(run.ExitCode(), 4);
    EXPECT_EQ(Snapshot(install_), before);
    EXPECT_EQ(key_.Get(L"DisplayVersion"), L"1.00");
}

} // namespace
