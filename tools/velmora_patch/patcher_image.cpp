// The stub's checks and the patch's resources, through the library's PE resource writer.
#include "tools/velmora_patch/patcher_image.h"

#include "file/pe_image_headers.h"
#include "file/pe_layout.h"
#include "file/pe_resource_writer.h"

namespace velmora_patch {

namespace {

// Index of the certificate table in the PE optional header's data directory array; an image whose
// directory count is 4 or less has no such entry.
constexpr std::uint32_t kSecurityDirectory = 4;
// The predefined resource type of dialog templates (RT_DIALOG).
constexpr std::uint32_t kDialogType = 5;
/// The patcher's main dialog (IDD_VELMORAPATCH_DIALOG of the program's resources): every stub
/// has it, and no other program does.
constexpr std::uint32_t kPatchDialogId = 102;
// Characteristics follows Machine (2 bytes), NumberOfSections (2), TimeDateStamp (4),
// PointerToSymbolTable (4), NumberOfSymbols (4) and SizeOfOptionalHeader (2): 2+2+4+4+4+2 = 18.
constexpr std::uint32_t kCharacteristicsField = 18; ///< in the file header
// IMAGE_FILE_DLL: set for libraries, clear for programs.
constexpr std::uint16_t kImageFileDll = 0x2000;

std::uint32_t Read32(const std::uint8_t* at)
{
    // Little-endian; the top byte is widened to 32 bits before the shift, since a byte of 0x80 or
    // more shifted 24 places as int would overflow.
    return at[0] | at[1] << 8 | at[2] << 16 | std::uint32_t { at[3] } << 24;
}

} // namespace

bool HasSignature(const std::uint8_t* image, std::size_t size)
{
    npl::pe::ImageHeaders headers;
    if (npl::pe::ReadImageHeaders(image, size, &headers) != npl::pe::ResourceWriteResult::Ok
        || headers.dataDirectoryCount <= kSecurityDirectory)
        return false;
    // A data directory entry is a 32-bit address followed by a 32-bit size; a nonzero size means a
    // certificate table is present.
    return Read32(image + headers.DataDirectory(kSecurityDirectory) + 4) != 0;
}

std::string CheckStub(const std::uint8_t* image, std::size_t size)
{
    std::vector<npl::pe::ResourceLeaf> leaves;
    npl::pe::ResourceWriteResult read = npl::pe::ReadResources(image, size, &leaves);
    // Checked before any other result so that a file that is not PE at all gets its own message.
    if (read == npl::pe::ResourceWriteResult::NotPEImage)
        return "not a Windows program (no PE image)";
    if (read != npl::pe::ResourceWriteResult::Ok)
        return std::string("a damaged program: ") + npl::pe::DescribeResourceWriteResult(read);
    if (HasSignature(image, size))
        return "already signed: its signature would no longer match once the patch is in it; use an unsigned stub "
               "and sign the patcher with --sign";
    npl::pe::ImageHeaders headers;
    if (npl::pe::ReadImageHeaders(image, size, &headers) != npl::pe::ResourceWriteResult::Ok)
        return "a damaged program";
    // The file header ends where the optional header begins.
    const std::uint8_t* characteristics
        = image + headers.optionalHeader - npl::pe::kFileHeaderSize + kCharacteristicsField;
    if ((characteristics[0] | characteristics[1] << 8) & kImageFileDll)
        return "a library (DLL), not a patcher stub";
    // Dialog 102 in any language counts, and the first match ends the search.
    for (const npl::pe::ResourceLeaf& leaf : leaves) {
        if (leaf.type == npl::pe::ResourceKey::Id(kDialogType) && leaf.name == npl::pe::ResourceKey::Id(kPatchDialogId))
            return {};
    }
    return "not a patcher stub (it lacks the patcher's dialog)";
}

std::string EmbedArchive(const std::vector<std::uint8_t>& stub, const std::uint8_t* archive, std::uint32_t archiveSize,
    const npl::platform::Sha256Digest& digest, std::vector<std::uint8_t>* output)
{
    const npl::pe::ResourceKey type = npl::pe::ResourceKey::Ascii(kArchiveType);
    const npl::pe::ResourceKey language = npl::pe::ResourceKey::Id(kArchiveLanguage);
    std::vector<npl::pe::ResourcePut> puts(2);
    puts[0] = { type, npl::pe::ResourceKey::Ascii(kArchiveName), language, archive, archiveSize, 0 };
    puts[1] = { type, npl::pe::ResourceKey::Ascii(kDigestName), language, digest.data(),
        static_cast<std::uint32_t>(digest.size()), 0 };
    npl::pe::ResourceWriteResult written = npl::pe::WriteResources(stub.data(), stub.size(), puts, output);
    if (written != npl::pe::ResourceWriteResult::Ok)
        return npl::pe::DescribeResourceWriteResult(written);
    return {};
}

} // namespace velmora_patch
