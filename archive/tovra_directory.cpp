// The directory list of the archive and its entry names.
#include <memory>
#include <utility>

#include "archive/tovra_archive.h"

NPL_DEFINE_CLASS(TOVRAArchive::EFileName, EString, "TOVRAArchive::EFileName")

TOVRAArchive::EFileName::EFileName(const char* name, FileInfo* info)
    : EString(name)
    , info_(info)
{
}

TOVRAArchive::EFileName::~EFileName() { delete info_; }

FileInfo* TOVRAArchive::EDirectory::GetInfo(std::uint32_t index) const
{
    const EFileName* element = GetAt(index);
    return element != nullptr ? element->GetInfo() : nullptr;
}

TOVRAArchive::EDirectory::Place TOVRAArchive::EDirectory::Search(const char* entryName) const
{
    // Over the whole list: lower and upper bound the elements not yet ruled out.
    std::int64_t lower = 0;
    std::int64_t upper = static_cast<std::int64_t>(count_) - 1;
    while (lower <= upper) {
        const std::int64_t middle = (lower + upper) / 2;
        const int order = GetAt(static_cast<std::uint32_t>(middle))->CompareNoCase(entryName);
        if (order > 0)
            upper = middle - 1;
        else if (order < 0)
            lower = middle + 1;
        else
            return { static_cast<std::uint32_t>(middle), true };
    }
    return { static_cast<std::uint32_t>(lower), false };
}

FileInfo* TOVRAArchive::EDirectory::FindEntry(const char* entryName) const
{
    const Place place = Search(entryName);
    return place.found ? GetAt(place.index)->GetInfo() : nullptr;
}

int TOVRAArchive::EDirectory::File(std::unique_ptr<FileInfo> info, bool replace)
{
    std::unique_ptr<EFileName> element(new EFileName(info->GetName(), info.get()));
    if (element == nullptr)
        return 1;
    const FileInfo& filed = *info.release(); // the element owns it now
    // A name that could not be copied would be filed in the wrong place.
    if (element->GetLength() + 1 < filed.GetNameLength())
        return 1;

    const char* entryName = filed.GetName();
    std::uint32_t index = count_;
    if (count_ != 0) {
        // A list read or built in name order is filed by appending alone.
        const int lastOrder = GetAt(count_ - 1)->CompareNoCase(entryName);
        if (lastOrder > 0 || (lastOrder == 0 && replace)) {
            const Place place = Search(entryName);
            index = place.index;
            if (place.found && replace) {
                const std::unique_ptr<EFileName> old(GetAt(index));
                SetAt(index, element.release());
                return 0;
            }
        }
    }
    if (!InsertAt(index, element.get()))
        return 1;
    element.release(); // the list owns it now
    return 0;
}

int TOVRAArchive::EDirectory::AddEntry(const FileInfo& info)
{
    std::unique_ptr<FileInfo> copy(new FileInfo);
    if (copy == nullptr || copy->CopyFrom(info) != 0)
        return 1;
    return File(std::move(copy), true);
}

int TOVRAArchive::EDirectory::AddEntries(const EDirectory* source)
{
    if (source == nullptr || source == this)
        return 0;
    const std::uint32_t count = source->GetCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        const FileInfo* info = source->GetInfo(i);
        if (info != nullptr && AddEntry(*info) != 0)
            return 1;
    }
    return 0;
}
