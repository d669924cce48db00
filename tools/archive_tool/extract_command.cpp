// `extract ARCHIVE [-C DIR]`: writes every entry below the target folder, all or nothing, with
// the extraction library: every name and target is checked before the first byte is written,
// and the old files are replaced only once every new one is complete.
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "archive/extraction/safe_extraction.h"
#include "tools/archive_tool/archive_tree.h"
#include "tools/archive_tool/commands.h"
#include "tools/archive_tool/path_text.h"

namespace archive_tool {

namespace {

class ProgressReport : public extraction::ExtractionProgress {
public:
    explicit ProgressReport(ProgressBar& bar)
        : bar_(bar)
    {
    }
    void OnStart(const extraction::ExtractionTotals& totals) override
    {
        bar_.SetTotals(totals.totalBytes, totals.fileCount);
    }
    void OnBytes(std::uint64_t bytes) override { bar_.AddBytes(bytes); }
    void OnFile() override { bar_.AddFile(); }

private:
    ProgressBar& bar_;
};

std::string ProblemLine(const extraction::ExtractionProblem& problem)
{
    return DisplayText(problem.path.empty() ? problem.detail : problem.path + u": " + problem.detail);
}

/// The target folder and those of its parents that this run makes: removed again, deepest
/// first and only while empty, unless the run succeeded, on every way out (an exception for
/// want of memory too).
class MadeFolders {
public:
    /// Notes which folders of `target` are missing; call before making them.
    explicit MadeFolders(const std::filesystem::path& target)
    {
        std::error_code ec;
        for (std::filesystem::path folder = target; !folder.empty(); folder = folder.parent_path()) {
            if (std::filesystem::exists(folder, ec) || ec)
                break;
            missing_.push_back(folder);
            if (folder == folder.parent_path())
                break;
        }
    }
    ~MadeFolders()
    {
        std::error_code ec;
        if (!kept_)
            for (const std::filesystem::path& folder : missing_)
                std::filesystem::remove(folder, ec); // a folder that is not empty stays
    }
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;

    void Keep() { kept_ = true; }

private:
    std::vector<std::filesystem::path> missing_; ///< deepest first
    bool kept_ = false;
};

} // namespace

int RunExtract(const ExtractOptions& options, std::string& error)
{
    OpenedArchive opened;
    if (!opened.Open(options.archive, error))
        return kExitFailure;
    std::optional<std::filesystem::path> target = PathFromArgument(options.target);
    std::optional<std::u16string> targetName = target ? NameFromPath(*target) : std::nullopt;
    if (!targetName) {
        error = "the target folder name \"" + DisplayArgument(options.target) + "\" cannot be used";
        return kExitFailure;
    }
    // The target folder itself is made here (with its parents), and removed again when the
    // extraction fails and it is still empty.
    MadeFolders made(*target);
    std::error_code ec;
    std::filesystem::create_directories(*target, ec);
    if (!std::filesystem::is_directory(*target, ec)) {
        error = "cannot create the folder " + DisplayArgument(options.target);
        return kExitFailure;
    }

    std::unique_ptr<ProgressBar> progress = MakeProgressBar(options.noProgress, 0, 0);
    ProgressReport report(*progress);
    extraction::ExtractionOptions settings;
    settings.namesCodePage = options.namesCodePage;
    settings.createFolders = true;
    settings.restoreTimes = true;
    settings.progress = &report;
    settings.password = options.password.c_str();
    extraction::SafeExtraction extractor(settings);
    int result = extractor.Extract(opened.Archive(), *targetName);
    progress->Finish();
    if (result == 0) {
        made.Keep();
        return kExitSuccess;
    }

    std::vector<std::string> lines;
    for (const extraction::ExtractionProblem& problem : extractor.Problems())
        lines.push_back(ProblemLine(problem));
    error = ListProblems(lines, extractor.ProblemCount(), "nothing was extracted");
    return kExitFailure;
}

} // namespace archive_tool
