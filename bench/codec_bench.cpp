// Compares the model coder with bzip2 -9, xz -6 (64 KiB dictionary) and zstd -19 (64 KiB
// window) on the same files in the same run: compression ratio, encode and decode speed, and
// the peak memory each one adds while encoding and while decoding. Each file is coded on its
// own, as an archive entry would be.
//
//   codec_bench CORPUS [ROUNDS]   (a folder; bench/codec_corpus.sh builds one; 3 rounds)
//
// Every coder runs in a child process of its own, so that its peak resident memory can be
// read from the system without the others' (or the corpus's) memory in it. Speeds are given
// twice: by the wall clock and by the processor time the child used (user and system), which
// other work on a shared machine disturbs much less. The coders take turns over several
// rounds and each keeps its best time: a shared machine has slow phases of several seconds,
// and one that fell on a single coder's only run would decide the comparison.
#include <bzlib.h>
#include <lzma.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "codec/decode_context.h"
#include "codec/encode_context.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

/// Codes `in` into `out` (resized to the result); false on failure.
using Coder = std::function<bool(const Bytes& in, Bytes& out, std::size_t plainSize)>;

struct Contender {
    const char* name;
    Coder encode;
    Coder decode;
};

// ---- the model coder, as the archive drives it: 16 KiB output pieces, 64 KiB input refills.

class MemorySink : public TOVRAEncodeContext {
public:
    explicit MemorySink(Bytes& out)
        : TOVRAEncodeContext(16384)
        , out_(out)
    {
    }
    std::uint32_t WriteNextData(const void* data, std::uint32_t bytes) override
    {
        const auto* p = static_cast<const std::uint8_t*>(data);
        out_.insert(out_.end(), p, p + bytes);
        return bytes;
    }

private:
    Bytes& out_;
};

class MemorySource : public TOVRADecodeContext {
public:
    explicit MemorySource(const Bytes& in)
        : TOVRADecodeContext(65536)
        , in_(in)
    {
    }
    std::uint32_t ReadNextData(void* buffer, std::uint32_t bytes) override
    {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(bytes, in_.size() - at_));
        std::memcpy(buffer, in_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    const Bytes& in_;
    std::size_t at_ = 0;
};

bool ModelEncode(const Bytes& in, Bytes& out, std::size_t)
{
    out.clear();
    MemorySink sink(out);
    sink.StartModelEncoding(TOVRAEncodeContext::SearchHistory);
    sink.EncodeModelBytes(in.data(), static_cast<std::uint32_t>(in.size()));
    return sink.FinishModelEncoding() == 0;
}

bool ModelDecode(const Bytes& in, Bytes& out, std::size_t plainSize)
{
    out.resize(plainSize);
    MemorySource source(in);
    source.StartModelDecoding();
    return source.DecodeModelBytes(out.data(), static_cast<std::uint32_t>(plainSize)) == plainSize;
}

// ---- the peers, through their libraries.

bool Bzip2Encode(const Bytes& in, Bytes& out, std::size_t)
{
    out.resize(in.size() + in.size() / 100 + 600);
    auto size = static_cast<unsigned>(out.size());
    const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
        const_cast<char*>(reinterpret_cast<const char*>(in.data())), static_cast<unsigned>(in.size()), 9, 0, 0);
    out.resize(size);
    return rc == BZ_OK;
}

bool Bzip2Decode(const Bytes& in, Bytes& out, std::size_t plainSize)
{
    out.resize(plainSize);
    auto size = static_cast<unsigned>(plainSize);
    const int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &size,
        const_cast<char*>(reinterpret_cast<const char*>(in.data())), static_cast<unsigned>(in.size()), 0, 0);
    return rc == BZ_OK && size == plainSize;
}

bool XzEncode(const Bytes& in, Bytes& out, std::size_t)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 6))
        return false;
    options.dict_size = 64 * 1024;
    lzma_filter filters[] = { { LZMA_FILTER_LZMA2, &options }, { LZMA_VLI_UNKNOWN, nullptr } };
    out.resize(lzma_stream_buffer_bound(in.size()));
    std::size_t size = 0;
    const lzma_ret rc = lzma_stream_buffer_encode(
        filters, LZMA_CHECK_CRC32, nullptr, in.data(), in.size(), out.data(), &size, out.size());
    out.resize(size);
    return rc == LZMA_OK;
}

bool XzDecode(const Bytes& in, Bytes& out, std::size_t plainSize)
{
    out.resize(plainSize);
    std::uint64_t limit = UINT64_MAX;
    std::size_t inAt = 0;
    std::size_t outAt = 0;
    const lzma_ret rc
        = lzma_stream_buffer_decode(&limit, 0, nullptr, in.data(), &inAt, in.size(), out.data(), &outAt, out.size());
    return rc == LZMA_OK && outAt == plainSize;
}

bool ZstdEncode(const Bytes& in, Bytes& out, std::size_t)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 19);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 16);
    out.resize(ZSTD_compressBound(in.size()));
    const std::size_t size = ZSTD_compress2(context, out.data(), out.size(), in.data(), in.size());
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(size))
        return false;
    out.resize(size);
    return true;
}

bool ZstdDecode(const Bytes& in, Bytes& out, std::size_t plainSize)
{
    out.resize(plainSize);
    ZSTD_DCtx* context = ZSTD_createDCtx();
    const std::size_t size = ZSTD_decompressDCtx(context, out.data(), out.size(), in.data(), in.size());
    ZSTD_freeDCtx(context);
    return !ZSTD_isError(size) && size == plainSize;
}

// ---- measuring.

/// Resident memory now and at its peak, in KiB, from /proc/self/status.
void ResidentMemory(long& now, long& peak)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            now = std::stol(line.substr(6));
        if (line.rfind("VmHWM:", 0) == 0)
            peak = std::stol(line.substr(6));
    }
}

/// Starts a new peak measurement at the current resident memory; false where the system
/// cannot reset it.
bool ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

struct Result {
    double plainBytes = 0;
    double codedBytes = 0;
    double seconds = 0;
    double processorSeconds = 0;
    long peakKiB = 0;
    int ok = 0;
};

/// Coded files passed from the encoding process to the decoding one: a shared mapping made
/// before either starts, with room for each file's worst case.
struct CodedStore {
    explicit CodedStore(const std::vector<Bytes>& files)
    {
        std::size_t total = 0;
        for (const Bytes& file : files) {
            offsets.push_back(total);
            total += file.size() + file.size() / 8 + 65536;
        }
        sizes = static_cast<std::size_t*>(Share(files.size() * sizeof(std::size_t)));
        bytes = static_cast<std::uint8_t*>(Share(total));
    }
    static void* Share(std::size_t size)
    {
        void* p
            = mmap(nullptr, std::max<std::size_t>(size, 1), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    std::vector<std::size_t> offsets;
    std::size_t* sizes = nullptr;
    std::uint8_t* bytes = nullptr;
};

/// User and system time this process has used, in seconds.
double ProcessorSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// Runs `work` with a fresh peak of resident memory and the clocks running; the times and the
/// memory it added go into `result`. False when the work failed.
template <typename Work> bool Measure(Result& result, Work work)
{
    long before = 0;
    long peak = 0;
    ResetPeak();
    ResidentMemory(before, peak);
    const double processorStart = ProcessorSeconds();
    const auto start = std::chrono::steady_clock::now();
    if (!work())
        return false;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.processorSeconds = ProcessorSeconds() - processorStart;
    long now = 0;
    ResidentMemory(now, peak);
    result.peakKiB = peak - before;
    return true;
}

/// The encoding half, in its own process: codes every file into `store`. Buffers are made and
/// touched before the measurement starts, so the peak shows what the coder itself takes.
Result Encode(const Contender& contender, const std::vector<Bytes>& files, CodedStore& store)
{
    Result result;
    std::vector<Bytes> coded(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        coded[i].reserve(files[i].size() + files[i].size() / 8 + 65536);
        std::memset(coded[i].data(), 0, coded[i].capacity());
    }
    const bool encoded = Measure(result, [&] {
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!contender.encode(files[i], coded[i], files[i].size()))
                return false;
        }
        return true;
    });
    if (!encoded)
        return result;
    for (std::size_t i = 0; i < files.size(); ++i) {
        result.plainBytes += static_cast<double>(files[i].size());
        result.codedBytes += static_cast<double>(coded[i].size());
        store.sizes[i] = coded[i].size();
        std::memcpy(store.bytes + store.offsets[i], coded[i].data(), coded[i].size());
    }
    result.ok = 1;
    return result;
}

/// The decoding half, in a fresh process of its own, so that no memory the encoder left
/// behind is reused unseen. Each file must come back exactly.
Result Decode(const Contender& contender, const std::vector<Bytes>& files, const CodedStore& store)
{
    Result result;
    std::size_t largest = 0;
    std::vector<Bytes> coded(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        largest = std::max(largest, files[i].size());
        coded[i].assign(store.bytes + store.offsets[i], store.bytes + store.offsets[i] + store.sizes[i]);
    }
    Bytes plain;
    plain.reserve(largest);
    std::memset(plain.data(), 0, plain.capacity());
    result.ok = Measure(result,
                    [&] {
                        for (std::size_t i = 0; i < files.size(); ++i) {
                            if (!contender.decode(coded[i], plain, files[i].size()) || plain != files[i])
                                return false;
                        }
                        return true;
                    })
        ? 1
        : 0;
    return result;
}

/// Folds one round's result into the best so far: the shortest times and the highest peak.
void KeepBest(Result& best, const Result& round)
{
    if (best.ok == 0) {
        best = round;
        return;
    }
    best.seconds = std::min(best.seconds, round.seconds);
    best.processorSeconds = std::min(best.processorSeconds, round.processorSeconds);
    best.peakKiB = std::max(best.peakKiB, round.peakKiB);
}

/// Runs `work` in a child process and passes its result back through a pipe.
template <typename Work> bool RunApart(Work work, Result& result)
{
    int channel[2];
    if (pipe(channel) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const Result own = work();
        const bool written = write(channel[1], &own, sizeof own) == static_cast<ssize_t>(sizeof own);
        _exit(written ? 0 : 1);
    }
    close(channel[1]);
    const bool read = child > 0 && ::read(channel[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    close(channel[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return read;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc == 3 ? std::atoi(argv[2]) : 3;
    if (argc < 2 || argc > 3 || rounds < 1) {
        std::fprintf(stderr, "usage: codec_bench CORPUS [ROUNDS]\n");
        return 2;
    }
    std::vector<Bytes> files;
    std::error_code error;
    for (const auto& item : std::filesystem::recursive_directory_iterator(argv[1], error)) {
        if (!item.is_regular_file())
            continue;
        std::ifstream in(item.path(), std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (files.empty()) {
        std::fprintf(stderr, "codec_bench: no files in %s (bench/codec_corpus.sh makes a corpus)\n", argv[1]);
        return 1;
    }

    const Contender contenders[] = {
        { "tovra_code (flags 1)", ModelEncode, ModelDecode },
        { "bzip2 -9", Bzip2Encode, Bzip2Decode },
        { "xz -6, 64 KiB dictionary", XzEncode, XzDecode },
        { "zstd -19, 64 KiB window", ZstdEncode, ZstdDecode },
    };
    CodedStore store(files);
    if (store.sizes == nullptr || store.bytes == nullptr) {
        std::fprintf(stderr, "codec_bench: no shared memory for the coded files\n");
        return 1;
    }
    constexpr std::size_t kContenders = std::size(contenders);
    Result bestEncode[kContenders];
    Result bestDecode[kContenders];
    bool failed[kContenders] = {};
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t c = 0; c < kContenders; ++c) {
            if (failed[c])
                continue;
            Result encoded;
            Result decoded;
            if (!RunApart([&] { return Encode(contenders[c], files, store); }, encoded) || encoded.ok == 0
                || !RunApart([&] { return Decode(contenders[c], files, store); }, decoded) || decoded.ok == 0) {
                failed[c] = true;
                continue;
            }
            KeepBest(bestEncode[c], encoded);
            KeepBest(bestDecode[c], decoded);
        }
    }

    std::printf("%zu files, best of %d rounds\n\n", files.size(), rounds);
    std::printf("| coder | ratio | encode MB/s | decode MB/s | encode MB/s (processor) | decode MB/s (processor) | "
                "encode peak MiB | decode peak MiB |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    int failures = 0;
    for (std::size_t c = 0; c < kContenders; ++c) {
        if (failed[c]) {
            std::printf("| %s | failed | | | | | | |\n", contenders[c].name);
            ++failures;
            continue;
        }
        const Result& encoded = bestEncode[c];
        const Result& decoded = bestDecode[c];
        const double megabytes = encoded.plainBytes / 1e6;
        std::printf("| %s | %.3f | %.2f | %.2f | %.2f | %.2f | %.1f | %.1f |\n", contenders[c].name,
            encoded.plainBytes / encoded.codedBytes, megabytes / encoded.seconds, megabytes / decoded.seconds,
            megabytes / encoded.processorSeconds, megabytes / decoded.processorSeconds, encoded.peakKiB / 1024.0,
            decoded.peakKiB / 1024.0);
    }
    return failures == 0 ? 0 : 1;
}
