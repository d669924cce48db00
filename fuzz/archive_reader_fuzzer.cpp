// Opens an archive from the fuzzer's bytes over a memory file, walks the whole tree (the
// archive bounds its depth) and reads every file entry to its end, once through the archive
// and once more as stored bytes through OpenRelative. Coded entries are read up to a bound,
// and those that decode clean in streaming mode are decoded whole as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "archive/tovra_archive.h"
#include "tests/archive/archive_walker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A few coded bits can stand for many bytes; a bound keeps each run short.
    const std::uint64_t codedLimit = 1u << 20;
    const npl::test::ArchiveWalk walk = npl::test::WalkArchiveBytes(data, size, false, codedLimit);
    // An entry stored unchanged that opens delivers exactly its length, a coded entry that
    // streams clean decodes whole to the same bytes, and no walk goes deeper than the bound,
    // whatever the bytes say.
    if (walk.shortReads != 0 || walk.modesDiffer != 0 || walk.deepest > TOVRAArchive::MaxDirectoryDepth)
        std::abort();
    return 0;
}
