// Where the records of a directory level's entries lie, and whether they stay apart: entries
// that share their records would let a small archive stand for any amount of content.
#pragma once

#include <cstdint>

#include "archive/tovra_archive.h"

/// Whether the records named by the entries of `directory` lie apart from one another and from
/// the level's "DirEntry" record, which ends at `listEnd`, both counted in the level's record
/// that `container` stands in. An entry whose record cannot be entered at its data offset is
/// passed over: opening it fails on its own. The container stands at `listEnd` afterwards.
/// False also when the heap yields no room for the check.
[[nodiscard]] bool EntryRecordsApart(
    UDVFile& container, const TOVRAArchive::EDirectory& directory, std::uint64_t listEnd);
