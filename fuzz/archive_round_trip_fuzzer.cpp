// A random tree of files and folders, with random contents, encode types and pass phrases,
// drawn from the fuzzer's bytes: written twice (the archives must be identical) and read back
// in streaming and in whole-entry mode, where every entry must give its content and close clean.
// Drawn bytes may be repeated into long contents, but an input of n bytes buys at most
// kRepeatsPerInputByte * n bytes of repetition in all: the bound on the input's length that
// scripts/fuzz sets keeps every run quick, while a long stored input (the corpus's seed-large,
// padded after the bytes it draws) still reaches entries past the coder's buffers when the tests
// replay it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/tovra_archive.h"
#include "file/memory_file.h"
#include "tests/archive/coded_archive.h"

namespace {

using npl::test::CodedNode;

/// Bytes of repeated content an input may ask for per byte of its own.
constexpr std::size_t kRepeatsPerInputByte = 32;

/// Takes the fuzzer's bytes front to back; zeros once they run out.
class Draw {
public:
    Draw(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
        , repeatsLeft_(kRepeatsPerInputByte * size)
    {
    }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string Bytes(std::size_t count)
    {
        std::string out;
        while (out.size() < count && at_ < size_)
            out += static_cast<char>(data_[at_++]);
        return out;
    }

    /// Takes up to `wanted` bytes of the budget for repeated content; what it grants.
    std::size_t Repeats(std::size_t wanted)
    {
        const std::size_t granted = std::min(wanted, repeatsLeft_);
        repeatsLeft_ -= granted;
        return granted;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    std::size_t repeatsLeft_;
};

const std::uint32_t kTypes[]
    = { FileInfo::EncodeRaw, FileInfo::EncodeTovraCode, FileInfo::EncodeBshfCrypt, FileInfo::EncodeTovraCrypt };
const char* const kPhrases[] = { nullptr, "", "V", "fuzz", "a pass phrase longer than thirty-two bytes" };

std::vector<CodedNode> DrawLevel(Draw& draw, int depth)
{
    std::vector<CodedNode> nodes;
    const int count = draw.Byte() % 5;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t kind = draw.Byte();
        // Distinct names, in no particular order: the writer sorts them.
        const std::string name = std::string(1, static_cast<char>('a' + (kind % 7))) + std::to_string(i);
        if (depth < 3 && kind % 5 == 0) {
            nodes.push_back(npl::test::CodedFolder(name, DrawLevel(draw, depth + 1)));
            continue;
        }
        const std::uint8_t shape = draw.Byte();
        std::string content = draw.Bytes(shape % 64);
        // Now and then the drawn bytes repeated past the coder's buffers and the cipher's block,
        // as far as the budget goes.
        if (shape >= 224 && !content.empty()) {
            std::size_t size = 16384u * (shape % 5) + draw.Byte();
            if (size > content.size())
                size = content.size() + draw.Repeats(size - content.size());
            while (content.size() < size)
                content += content;
            content.resize(size);
        }
        nodes.push_back(npl::test::CodedFile(name, kTypes[kind % 4], content, kPhrases[shape % 5]));
    }
    return nodes;
}

std::string Write(const std::vector<CodedNode>& root)
{
    EMemoryFile file;
    (void)file.Create(0);
    if (!npl::test::WriteCodedArchive(file, root))
        std::abort();
    return std::string(reinterpret_cast<const char*>(file.GetData()), file.GetLength());
}

/// Reads every entry below the current directory in the given mode and compares it.
void ReadLevel(TOVRAArchive& archive, const std::vector<CodedNode>& nodes, std::uint32_t streaming)
{
    for (const CodedNode& node : nodes) {
        if (node.folder) {
            if (archive.DescendDirectory(node.name.c_str(), nullptr) != 0)
                std::abort();
            ReadLevel(archive, node.children, streaming);
            (void)archive.AscendDirectory();
            continue;
        }
        if (archive.OpenEntry(node.name.c_str(), node.password, streaming) != 0
            || archive.GetLargeLength() != node.content.size())
            std::abort();
        std::string content(node.content.size() + 1, '\0');
        // In two pieces that end anywhere, and one more read that must find the end.
        const auto size = static_cast<std::uint32_t>(node.content.size());
        const std::uint32_t first = size / 3;
        std::uint32_t got = archive.Read(content.data(), first);
        got += archive.Read(content.data() + got, size - first + 1);
        content.resize(got);
        if (content != node.content || archive.CloseEntry() != 0)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Draw draw(data, size);
    const std::vector<CodedNode> root = DrawLevel(draw, 0);
    const std::string bytes = Write(root);
    if (Write(root) != bytes)
        std::abort();
    for (std::uint32_t streaming : { 1u, 0u }) {
        EMemoryFile file;
        (void)file.Create(static_cast<std::uint32_t>(bytes.size()));
        (void)file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        (void)file.Seek(0, NPLFileObject::FromBegin);
        TOVRAArchive archive;
        if (archive.Open(&file, nullptr) != 0)
            std::abort();
        ReadLevel(archive, root, streaming);
    }
    return 0;
}
