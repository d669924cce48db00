// Archives with coded entries for the tests and the fixture generator: a tree of entries, each
// with its encode type, pass phrase and content, written by the library's own writer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/tovra_archive.h"
#include "codec/bshf_buffer.h"
#include "tests/codec/codec_streams.h"

namespace npl::test {

struct CodedNode {
    std::string name;
    std::uint32_t encodeType = FileInfo::EncodeRaw;
    std::string content;
    const char* password = nullptr;
    bool folder = false;
    std::vector<CodedNode> children;
    /// The entry's time stamp; all zero (a time no file system holds) unless set.
    FileTime time {};
};

inline CodedNode CodedFile(
    std::string name, std::uint32_t encodeType, std::string content, const char* password = nullptr)
{
    return { std::move(name), encodeType, std::move(content), password, false, {}, {} };
}

inline CodedNode CodedFolder(std::string name, std::vector<CodedNode> children)
{
    return { std::move(name), FileInfo::EncodeRaw, "", nullptr, true, std::move(children), {} };
}

/// Reproducible content of `size` bytes that the model coder can shrink: words of a small
/// vocabulary in an order drawn from `seed`, with now and then a byte of any value.
inline std::string SampleContent(std::size_t size, std::uint32_t seed)
{
    static const char* const words[] = { "velmora ", "patch ", "archive ", "entry ", "coded\n", "0123 ", "\x83\x65 " };
    std::string out;
    while (out.size() < size) {
        seed = seed * 1664525u + 1013904223u;
        if ((seed >> 28) == 0)
            out += static_cast<char>(seed >> 8);
        else
            out += words[(seed >> 16) % 7];
    }
    out.resize(size);
    return out;
}

/// Content whose model stream is a whole number of cipher blocks: the case where a chained
/// entry's decoder needs one word more than the blocks bring.
inline std::string ContentWithBlockLongModelStream()
{
    for (std::uint32_t seed = 1;; ++seed) {
        std::string content = SampleContent(500 + seed, seed);
        if (EncodeStream(content, CodecChain::Model, TOVRAEncodeContext::SearchHistory).size()
                % TVIBshfBuffer::BlockSize
            == 0)
            return content;
    }
}

/// An archive of every encode type in nested folders, with pass phrases of its own and the
/// default one. Entries are written in the order listed, so its last bytes are those of the
/// chained entry "zz_last.bin", whose model stream is a whole number of cipher blocks.
inline std::vector<CodedNode> MixedTree()
{
    return {
        CodedFile("raw.txt", FileInfo::EncodeRaw, SampleContent(70000, 1)),
        CodedFolder("data",
            {
                CodedFile("code.bin", FileInfo::EncodeTovraCode, SampleContent(65536, 2)),
                CodedFolder("deeper",
                    {
                        CodedFile("crypt.bin", FileInfo::EncodeBshfCrypt, SampleContent(65537, 3), "pass"),
                        CodedFile("empty.bin", FileInfo::EncodeTovraCrypt, ""),
                        CodedFile("raw.bin", FileInfo::EncodeRaw, SampleContent(100, 4)),
                    }),
                CodedFile("both.bin", FileInfo::EncodeTovraCrypt, SampleContent(150000, 5), "both"),
            }),
        CodedFile("zz_last.bin", FileInfo::EncodeTovraCrypt, ContentWithBlockLongModelStream()),
    };
}

/// The writer's list of the entries of one level. False when memory runs out.
inline bool ListLevel(const std::vector<CodedNode>& nodes, TOVRAArchive::EDirectory& list)
{
    for (const CodedNode& node : nodes) {
        FileInfo info;
        if (info.SetName(node.name.c_str()) != 0)
            return false;
        info.attribute = node.folder ? FileInfo::AttributeDirectory : 0;
        info.encodeType = node.encodeType;
        info.time = node.time;
        if (list.AddEntry(info) != 0)
            return false;
    }
    return true;
}

/// Writes the entries of one level, in the order given, below the archive's current directory.
/// False when any step fails.
inline bool WriteCodedLevel(TOVRAArchive& archive, const std::vector<CodedNode>& nodes)
{
    for (const CodedNode& node : nodes) {
        if (node.folder) {
            TOVRAArchive::EDirectory list;
            if (!ListLevel(node.children, list) || archive.DescendDirectory(node.name.c_str(), &list) != 0
                || !WriteCodedLevel(archive, node.children) || archive.AscendDirectory() != 0)
                return false;
            continue;
        }
        if (archive.OpenEntry(node.name.c_str(), node.password, 0) != 0)
            return false;
        // In uneven pieces, so that the encoders see writes that end anywhere.
        std::size_t at = 0;
        for (std::size_t piece = 1; at < node.content.size(); piece = piece * 3 + 1) {
            const auto count = static_cast<std::uint32_t>(std::min(piece, node.content.size() - at));
            if (archive.Write(node.content.data() + at, count) != count)
                return false;
            at += count;
        }
        if (archive.CloseEntry() != 0)
            return false;
    }
    return true;
}

/// Writes an archive holding `root` to `file` (opened with modeCreate). False on any failure.
inline bool WriteCodedArchive(NPLFileObject& file, const std::vector<CodedNode>& root)
{
    TOVRAArchive archive;
    TOVRAArchive::EDirectory list;
    if (!ListLevel(root, list) || archive.Open(&file, &list) != 0 || !WriteCodedLevel(archive, root))
        return false;
    return archive.Close() == 0;
}

} // namespace npl::test
