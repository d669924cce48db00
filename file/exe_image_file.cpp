#include "file/exe_image_file.h"

#include <cstring>
#include <utility>

#include "file/pe_layout.h"
#include "file/pe_resource_walk.h"
#include "file/stream_buffer.h"
#include "npl/platform/code_page.h"

NPL_DEFINE_CLASS(EXEImageFileObject, NPLFileObject, "EXEImageFileObject")

namespace {

using namespace npl::pe;
using npl::LoadU16;
using npl::LoadU32;

// The failure texts are part of the interface and reach callers as 8-bit text in code page 932.
// 有効な PE イメージファイルではありません。
const char kNotPEImage[] = "\x97L\x8c\xf8\x82\xc8 PE \x83\x43\x83\x81\x81\x5b\x83W\x83t\x83\x40\x83\x43\x83\x8b"
                           "\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42";
// OpenPEImageFile 関数でイメージファイルが開かれていません。
const char kImageNotOpened[] = "OpenPEImageFile \x8a\xd6\x90\x94\x82\xc5\x83\x43\x83\x81\x81\x5b\x83W\x83t\x83\x40"
                               "\x83\x43\x83\x8b\x82\xaa\x8aJ\x82\xa9\x82\xea\x82\xc4\x82\xa2\x82\xdc\x82\xb9\x82\xf1"
                               "\x81\x42";
// リソースセクションがありません。
const char kNoResourceSection[] = "\x83\x8a\x83\x5c\x81\x5b\x83X\x83Z\x83N\x83V\x83\x87\x83\x93\x82\xaa\x82\xa0\x82\xe8"
                                  "\x82\xdc\x82\xb9\x82\xf1\x81\x42";
// リソースタイプが見つかりません。
const char kTypeNotFound[] = "\x83\x8a\x83\x5c\x81\x5b\x83X\x83\x5e\x83\x43\x83v\x82\xaa\x8c\xa9\x82\xc2\x82\xa9"
                             "\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42";
// リソース識別子が見つかりません。
const char kNameNotFound[] = "\x83\x8a\x83\x5c\x81\x5b\x83X\x8e\xaf\x95\xca\x8eq\x82\xaa\x8c\xa9\x82\xc2\x82\xa9"
                             "\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42";
// 言語識別子が見つかりません。
const char kLanguageNotFound[] = "\x8c\xbe\x8c\xea\x8e\xaf\x95\xca\x8eq\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc"
                                 "\x82\xb9\x82\xf1\x81\x42";
// データエントリが不正です。
const char kBadDataEntry[] = "\x83\x66\x81\x5b\x83\x5e\x83G\x83\x93\x83g\x83\x8a\x82\xaa\x95s\x90\xb3\x82\xc5\x82\xb7"
                             "\x81\x42";
// リソースデータが見つかりませんでした。
const char kOutsideCopy[] = "\x83\x8a\x83\x5c\x81\x5b\x83X\x83\x66\x81\x5b\x83\x5e\x82\xaa\x8c\xa9\x82\xc2\x82\xa9"
                            "\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81\x42";

/// The places of the headers that the copy keeps pointers to, and the resource section.
struct ImageHeaders {
    std::uint32_t fileHeaderOffset = 0;
    std::uint64_t sectionTableOffset = 0;
    std::uint64_t resourceHeaderOffset = 0;
    ResourceSection resource;
};

/// Reads the DOS header, the signature, the file header and the section table of `file`
/// (positioned at its start, `fileLength` bytes) up to the ".rsrc" section. False when any of
/// them is missing or does not lie inside the file.
bool FindResourceSection(NPLFileObject& file, std::uint32_t fileLength, ImageHeaders* headers)
{
    std::uint8_t dosHeader[kDosHeaderSize];
    if (file.Read(dosHeader, kDosHeaderSize) != kDosHeaderSize)
        return false;
    // Summed in 64 bits: an e_lfanew near 4 GiB must not wrap around to a small sum.
    const std::uint32_t signatureOffset = LoadU32(dosHeader + kNewHeaderOffsetField);
    if (std::uint64_t { signatureOffset } + kMinimumHeadersSize > fileLength)
        return false;

    std::uint8_t signature[kSignatureSize];
    if (!ReadExactlyAt(file, fileLength, signatureOffset, signature, kSignatureSize)
        || std::memcmp(signature, kSignature, kSignatureSize) != 0)
        return false;
    std::uint8_t fileHeader[kFileHeaderSize];
    if (file.Read(fileHeader, kFileHeaderSize) != kFileHeaderSize)
        return false;
    headers->fileHeaderOffset = signatureOffset + kSignatureSize;
    headers->sectionTableOffset = std::uint64_t { headers->fileHeaderOffset } + kFileHeaderSize
        + LoadU16(fileHeader + kSizeOfOptionalHeaderField);

    const std::uint32_t sectionCount = LoadU16(fileHeader + kNumberOfSectionsField);
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        const std::uint64_t offset = headers->sectionTableOffset + std::uint64_t { i } * kSectionHeaderSize;
        std::uint8_t section[kSectionHeaderSize];
        if (!ReadExactlyAt(file, fileLength, offset, section, kSectionHeaderSize))
            return false;
        if (std::memcmp(section, kResourceSectionName, sizeof(kResourceSectionName)) == 0) {
            headers->resourceHeaderOffset = offset;
            headers->resource.virtualAddress = LoadU32(section + kVirtualAddressField);
            headers->resource.rawSize = LoadU32(section + kSizeOfRawDataField);
            headers->resource.start = LoadU32(section + kPointerToRawDataField);
            return true;
        }
    }
    return false;
}

/// A type or name argument as the search compares it: an identifier, or the argument's text
/// converted to UTF-16 from the ANSI code page.
class ResourceArgument {
public:
    explicit ResourceArgument(const char* argument)
    {
        if ((reinterpret_cast<std::uintptr_t>(argument) >> 16) == 0) {
            identifier_ = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(argument));
            return;
        }
        isText_ = true;
        const int units = npl::platform::MultiByteToWide(argument, -1, nullptr, 0);
        if (units <= 0)
            return;
        const std::uint32_t bytes = static_cast<std::uint32_t>(units) * 2;
        char16_t* text = bytes <= sizeof(inlineText_) ? inlineText_ : static_cast<char16_t*>(scratch_.GetBuffer(bytes));
        if (text == nullptr || npl::platform::MultiByteToWide(argument, -1, text, units) != units)
            return;
        text_ = text;
        length_ = static_cast<std::uint32_t>(units) - 1;
    }
    ResourceArgument(const ResourceArgument&) = delete;
    ResourceArgument& operator=(const ResourceArgument&) = delete;

    [[nodiscard]] bool IsText() const { return isText_; }
    [[nodiscard]] std::uint32_t Identifier() const { return identifier_; }

    /// True when the stored name (`units` UTF-16 units at `stored`) is this text exactly: same
    /// length, same units, no case folding. A text that could not be converted matches nothing.
    [[nodiscard]] bool MatchesName(const std::uint8_t* stored, std::uint32_t units) const
    {
        if (text_ == nullptr || units != length_)
            return false;
        for (std::uint32_t i = 0; i < length_; ++i) {
            if (LoadU16(stored + 2 * i) != static_cast<std::uint16_t>(text_[i]))
                return false;
        }
        return true;
    }

private:
    bool isText_ = false;
    std::uint32_t identifier_ = 0;
    const char16_t* text_ = nullptr;
    std::uint32_t length_ = 0;
    char16_t inlineText_[64];
    EStreamBuffer scratch_;
};

/// The search over the in-memory copy; every piece is checked to lie inside it before it is
/// read.
class CopySearch {
public:
    CopySearch(const std::uint8_t* copy, std::uint32_t copyLength, std::uint32_t resourceStart)
        : copy_(copy)
        , copyLength_(copyLength)
        , resourceStart_(resourceStart)
    {
    }

    enum class Outcome { Found, NotFound, OutsideCopy };

    /// The directory at `relative` (from the resource section's start) and its entry count,
    /// or null when it does not lie inside the copy.
    const std::uint8_t* Directory(std::uint32_t relative, std::uint32_t* count) const
    {
        const std::uint64_t offset = std::uint64_t { resourceStart_ } + relative;
        if (offset + kDirectorySize > copyLength_)
            return nullptr;
        const std::uint8_t* directory = copy_ + offset;
        *count = DirectoryEntryCount(directory);
        if (offset + kDirectorySize + std::uint64_t { *count } * kDirectoryEntrySize > copyLength_)
            return nullptr;
        return directory;
    }

    /// The first entry of `directory` that matches `argument`.
    Outcome FindEntry(const std::uint8_t* directory, std::uint32_t count, const ResourceArgument& argument,
        const std::uint8_t** found) const
    {
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* entry = directory + kDirectorySize + i * kDirectoryEntrySize;
            const std::uint32_t name = LoadU32(entry + kEntryNameField);
            if ((name & kHighBit) == 0) {
                // A text argument never matches an identifier entry.
                if (!argument.IsText() && name == argument.Identifier()) {
                    *found = entry;
                    return Outcome::Found;
                }
                continue;
            }
            // An identifier argument never matches a named entry, not even one with an empty
            // name: an identifier has no text to compare.
            if (!argument.IsText())
                continue;
            const std::uint64_t stringOffset = std::uint64_t { resourceStart_ } + (name & ~kHighBit);
            if (stringOffset + 2 > copyLength_)
                return Outcome::OutsideCopy;
            const std::uint32_t units = LoadU16(copy_ + stringOffset);
            if (stringOffset + 2 + std::uint64_t { units } * 2 > copyLength_)
                return Outcome::OutsideCopy;
            if (argument.MatchesName(copy_ + stringOffset + 2, units)) {
                *found = entry;
                return Outcome::Found;
            }
        }
        return Outcome::NotFound;
    }

    /// Steps from the directory at `relative` to its first entry that matches `argument`, into
    /// `*found`: null, or the failure text (`notFound` when no entry matches).
    const char* Descend(std::uint32_t relative, const ResourceArgument& argument, const char* notFound,
        const std::uint8_t** found) const
    {
        std::uint32_t count = 0;
        const std::uint8_t* directory = Directory(relative, &count);
        if (directory == nullptr)
            return kOutsideCopy;
        switch (FindEntry(directory, count, argument, found)) {
        case Outcome::OutsideCopy:
            return kOutsideCopy;
        case Outcome::NotFound:
            return notFound;
        case Outcome::Found:
            break;
        }
        return nullptr;
    }

private:
    const std::uint8_t* copy_;
    std::uint32_t copyLength_;
    std::uint32_t resourceStart_;
};

} // namespace

EXEImageFileObject::~EXEImageFileObject() { Close(); }

void EXEImageFileObject::Close()
{
    copy_.reset();
    copyLength_ = 0;
    file_ = nullptr;
    fileLength_ = 0;
    fileHeader_ = nullptr;
    optionalHeader_ = nullptr;
    sectionTable_ = nullptr;
    resourceSection_ = nullptr;
    windowOffset_ = 0;
    windowLength_ = 0;
}

const char* EXEImageFileObject::OpenPEImageFile(NPLFileObject* file)
{
    Close();
    openMode_ = modeRead;
    file_ = file;
    if (file == nullptr)
        return kNotPEImage;
    fileLength_ = file->GetLength();

    ImageHeaders headers;
    std::uint32_t lowest = 0;
    if (!FindResourceSection(*file, fileLength_, &headers)
        || !FindLowestResourceData(*file, fileLength_, headers.resource, &lowest))
        return kNotPEImage;

    // The copy never claims more than the file holds, and it must at least hold the headers
    // the search reads through the pointers below.
    const std::uint32_t copyLength = lowest < fileLength_ ? lowest : fileLength_;
    if (copyLength < headers.resourceHeaderOffset + kSectionHeaderSize
        || copyLength < headers.fileHeaderOffset + kFileHeaderSize)
        return kNotPEImage;
    npl::OwnedBlock copy = npl::AllocateBlock(copyLength);
    if (copy == nullptr || file->Seek(0, FromBegin) != 0 || file->Read(copy.get(), copyLength) != copyLength)
        return kNotPEImage;
    copy_ = std::move(copy);
    copyLength_ = copyLength;
    fileHeader_ = copy_.get() + headers.fileHeaderOffset;
    optionalHeader_ = fileHeader_ + kFileHeaderSize;
    sectionTable_ = copy_.get() + headers.sectionTableOffset;
    resourceSection_ = copy_.get() + headers.resourceHeaderOffset;
    return nullptr;
}

const char* EXEImageFileObject::FindResourceData(
    const char* type, const char* name, std::uint16_t language, std::uint32_t* fileOffset, std::uint32_t* size) const
{
    if (resourceSection_ == nullptr)
        return kNoResourceSection;
    const std::uint32_t virtualAddress = LoadU32(resourceSection_ + kVirtualAddressField);
    const std::uint32_t rawSize = LoadU32(resourceSection_ + kSizeOfRawDataField);
    const std::uint32_t resourceStart = LoadU32(resourceSection_ + kPointerToRawDataField);
    const CopySearch search(copy_.get(), copyLength_, resourceStart);

    const std::uint8_t* typeEntry = nullptr;
    if (const char* failure = search.Descend(0, ResourceArgument(type), kTypeNotFound, &typeEntry))
        return failure;
    const std::uint8_t* nameEntry = nullptr;
    if (const char* failure = search.Descend(EntryTarget(typeEntry), ResourceArgument(name), kNameNotFound, &nameEntry))
        return failure;

    std::uint32_t count = 0;
    const std::uint8_t* directory = search.Directory(EntryTarget(nameEntry), &count);
    if (directory == nullptr)
        return kOutsideCopy;
    const std::uint8_t* entry = nullptr;
    for (std::uint32_t i = 0; i < count && entry == nullptr; ++i) {
        const std::uint8_t* candidate = directory + kDirectorySize + i * kDirectoryEntrySize;
        if (language == 0 || LoadU32(candidate + kEntryNameField) == language)
            entry = candidate;
    }
    if (entry == nullptr)
        return kLanguageNotFound;

    // A data entry is a leaf: a language entry that still carries the subdirectory bit points
    // nowhere the copy can hold.
    const std::uint64_t dataEntryOffset = std::uint64_t { resourceStart } + LoadU32(entry + kEntryTargetField);
    if (dataEntryOffset + kDataEntrySize > copyLength_)
        return kOutsideCopy;
    const std::uint8_t* dataEntry = copy_.get() + dataEntryOffset;
    const std::uint32_t delta = LoadU32(dataEntry + kDataRvaField) - virtualAddress;
    const std::uint32_t dataSize = LoadU32(dataEntry + kDataSizeField);
    // Summed in 64 bits so that a huge size cannot wrap around to pass; data that would end
    // beyond the file itself is just as unusable.
    const std::uint64_t dataOffset = std::uint64_t { resourceStart } + delta;
    if (std::uint64_t { delta } + dataSize > rawSize || dataOffset + dataSize > fileLength_)
        return kBadDataEntry;
    *fileOffset = static_cast<std::uint32_t>(dataOffset);
    *size = dataSize;
    return nullptr;
}

const char* EXEImageFileObject::OpenResource(const char* type, const char* name, std::uint16_t language)
{
    if (file_ == nullptr)
        return kImageNotOpened;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    if (const char* failure = FindResourceData(type, name, language, &offset, &size))
        return failure;
    windowOffset_ = offset;
    windowLength_ = size;
    file_->SeekLarge(offset, FromBegin);
    return nullptr;
}

bool EXEImageFileObject::HasWindow() const { return file_ != nullptr && (windowOffset_ != 0 || windowLength_ != 0); }

NPLFileObject* EXEImageFileObject::Duplicate() { return nullptr; }

std::uint32_t EXEImageFileObject::Read(void* buffer, std::uint32_t count)
{
    if (!HasWindow())
        return 0;
    // Whoever moved the underlying file outside the window reads nothing through it.
    const std::uint32_t position = file_->GetPosition();
    if (position < windowOffset_ || position - windowOffset_ >= windowLength_)
        return 0;
    const std::uint32_t left = windowLength_ - (position - windowOffset_);
    return file_->Read(buffer, count < left ? count : left);
}

std::uint32_t EXEImageFileObject::Write(const void*, std::uint32_t) { return 0; }

std::uint32_t EXEImageFileObject::GetLength() { return HasWindow() ? windowLength_ : 0; }

std::uint32_t EXEImageFileObject::Seek(std::int32_t offset, std::uint32_t origin)
{
    if (!HasWindow())
        return 0;
    std::int64_t target = offset;
    if (origin == FromCurrent)
        target += GetPosition();
    else if (origin == FromEnd)
        target += windowLength_;
    if (target < 0)
        target = 0;
    if (target > windowLength_)
        target = windowLength_;
    const std::uint64_t reached = file_->SeekLarge(std::int64_t { windowOffset_ } + target, FromBegin);
    return static_cast<std::uint32_t>(reached) - windowOffset_;
}

std::uint32_t EXEImageFileObject::GetPosition()
{
    if (!HasWindow())
        return 0;
    return file_->GetPosition() - windowOffset_;
}
