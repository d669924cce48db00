// `list --json`: the archive's entries as one JSON document, for scripts. Paths are UTF-8
// whatever the archive's code page; a name byte that is not text in it is written as \xNN, as
// the other commands show it.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "archive/extraction/entry_name_check.h"
#include "npl/platform/text_encoding.h"
#include "tools/archive_tool/archive_tree.h"
#include "tools/archive_tool/commands.h"

namespace archive_tool {

namespace {

using Json = nlohmann::ordered_json;

std::string Utf8EntryName(const std::string& name, const EntryNameCodec& codec)
{
    std::string text;
    // The shown form is always valid UTF-16 (undecodable bytes are spelled out), so this holds.
    const std::u16string shown = extraction::DisplayEntryName(name, codec.CodePage());
    if (!npl::platform::EncodeCodePage(65001, shown.data(), shown.size(), text))
        text = "?";
    return text;
}

/// "YYYY-MM-DDThh:mm:ssZ", or null for a stamp that is not a real date and time.
Json IsoTime(const FileTime& time)
{
    const std::string shown = FormatEntryTime(ToEntryTime(time));
    if (shown.size() != 19)
        return nullptr;
    return shown.substr(0, 10) + "T" + shown.substr(11) + "Z";
}

class JsonLister {
public:
    JsonLister(TOVRAArchive& archive, const EntryNameCodec& codec)
        : archive_(archive)
        , codec_(codec)
    {
    }

    void AddLevel(const std::vector<ArchiveEntry>& entries, const std::string& folder, Json& out)
    {
        for (const ArchiveEntry& entry : entries) {
            const std::string path = folder + Utf8EntryName(entry.name, codec_);
            Json item;
            item["path"] = path;
            item["folder"] = entry.IsFolder();
            bool damaged = false;
            if (entry.IsFolder()) {
                item["length"] = nullptr;
                item["stored"] = nullptr;
                item["type"] = nullptr;
            } else {
                std::uint64_t stored = 0;
                damaged = archive_.GetStoredLength(entry.name.c_str(), &stored) != 0;
                item["length"] = entry.length;
                item["stored"] = damaged ? Json(nullptr) : Json(stored);
                item["type"] = EncodeTypeName(entry.encodeType);
            }
            item["time"] = IsoTime(entry.time);
            const bool enters
                = entry.IsFolder() && entry.readable && archive_.DescendDirectory(entry.name.c_str(), nullptr) == 0;
            item["damaged"] = damaged || (entry.IsFolder() && !enters);
            out.push_back(std::move(item));
            if (enters) {
                AddLevel(entry.children, path + "/", out);
                archive_.AscendDirectory();
            }
        }
    }

private:
    TOVRAArchive& archive_;
    const EntryNameCodec& codec_;
};

} // namespace

int RunListJson(const ListOptions& options, std::string& error)
{
    EntryNameCodec codec(options.namesCodePage);
    OpenedArchive opened;
    ArchiveTree tree;
    if (!opened.OpenAndRead(options.archive, codec, tree, error))
        return kExitFailure;

    Json entries = Json::array();
    JsonLister(opened.Archive(), codec).AddLevel(tree.entries, "", entries);
    Json document;
    document["files"] = tree.fileCount;
    document["folders"] = tree.folderCount;
    document["bytes"] = tree.totalBytes;
    document["entries"] = std::move(entries);
    const std::string out = document.dump(2) + "\n";
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        error = "cannot write the list to standard output";
        return kExitFailure;
    }
    return kExitSuccess;
}

} // namespace archive_tool
