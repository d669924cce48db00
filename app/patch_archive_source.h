// Where a patch run finds its archive: the patcher's own executable, which carries it as a
// resource, or an archive file (a test's, or a later mode that is given one).
#pragma once

#include <string>

#include "archive/tovra_archive.h"
#include "file/exe_image_file.h"
#include "file/raw_file.h"

namespace patcher {

class PatchArchiveSource {
public:
    virtual ~PatchArchiveSource() = default;
    /// Opens the archive at its root; null when there is none to be had. The archive stays open
    /// until the source ends.
    [[nodiscard]] virtual TOVRAArchive* Open() = 0;
};

/// The archive resource (type name "RT_RCDATA", name "IDR_ARCHIVE", any language) of the
/// running program's own file.
class ProgramArchiveSource final : public PatchArchiveSource {
public:
    ProgramArchiveSource() = default;
    /// Closes the archive, the image view and the program's file, in that order.
    ~ProgramArchiveSource() override;
    [[nodiscard]] TOVRAArchive* Open() override;

private:
    // Declared bottom of the chain first, so that they are destroyed from the top down.
    ERawFile programFile_;
    EXEImageFileObject imageView_;
    TOVRAArchive archive_;
};

/// An archive file on disk.
class ArchiveFileSource final : public PatchArchiveSource {
public:
    /// `path` as the file objects take it (8-bit text in the ANSI code page).
    explicit ArchiveFileSource(std::string path);
    /// Closes the archive, then the file.
    ~ArchiveFileSource() override;
    [[nodiscard]] TOVRAArchive* Open() override;

private:
    std::string path_;
    ERawFile file_;
    TOVRAArchive archive_;
};

} // namespace patcher
