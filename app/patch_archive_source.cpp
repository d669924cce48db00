/*
 * Opens a patch archive from one of two places: a resource embedded in the program's own
 * executable, or a separate file. Each source owns the file objects the archive reads through and
 * closes them in reverse order of opening, archive first.
 */
#include "app/patch_archive_source.h"

#include <utility>

#include "npl/platform/process.h"
#include "npl/text/string.h"

namespace patcher {

namespace {
constexpr std::uint32_t kModuleNameCapacity = 1025;
}

ProgramArchiveSource::~ProgramArchiveSource()
{
    archive_.Close();
    imageView_.Close();
    programFile_.Close();
}

TOVRAArchive* ProgramArchiveSource::Open()
{
    EString moduleName;
    // Reserves room for the path plus its terminator; one less is passed to the system, so the
    // terminator always fits.
    if (!moduleName.AllocBuffer(kModuleNameCapacity))
        return nullptr;
    npl::platform::GetMainModulePath(moduleName.GetBuffer(), kModuleNameCapacity - 1);
    moduleName.UpdateLength();

    if (programFile_.Open(moduleName.GetText(), NPLFileObject::modeRead | NPLFileObject::modeShareRead) != 0)
        return nullptr;
    // These opening calls report failure with a non-null result.
    if (imageView_.OpenPEImageFile(&programFile_) != nullptr)
        return nullptr;
    if (imageView_.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0) != nullptr)
        return nullptr;
    return archive_.Open(&imageView_, nullptr) == 0 ? &archive_ : nullptr;
}

ArchiveFileSource::ArchiveFileSource(std::string path)
    : path_(std::move(path))
{
}

ArchiveFileSource::~ArchiveFileSource()
{
    archive_.Close();
    file_.Close();
}

TOVRAArchive* ArchiveFileSource::Open()
{
    if (file_.Open(path_.c_str(), NPLFileObject::modeRead | NPLFileObject::modeShareRead) != 0)
        return nullptr;
    return archive_.Open(&file_, nullptr) == 0 ? &archive_ : nullptr;
}

} // namespace patcher
