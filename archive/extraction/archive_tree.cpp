/*
 * Reads a whole archive directory tree into TreeEntry values by walking the archive's levels depth
 * first. TreeReader reads the current level's list, then descends into each folder, recurses and
 * ascends again. A budget shared by the whole walk caps the total number of entries by the
 * archive's length. The calendar helpers convert between FileTime fields and seconds since 1970,
 * counting days on the proleptic Gregorian calendar.
 */
#include "archive/extraction/archive_tree.h"

#include "archive/tovra_archive.h"

namespace extraction {

namespace {

class TreeReader {
public:
    TreeReader(TOVRAArchive& archive, ArchiveTree& tree, std::string& failedFolder)
        : archive_(archive)
        , tree_(tree)
        , failedFolder_(failedFolder)
    {
        // Every entry takes at least MinimumEntrySize bytes of a directory record, and records
        // of different entries do not overlap in a sound archive: the root record's length
        // bounds how many entries there can be.
        budget_ = archive.GetLargeLength() / TOVRAArchive::MinimumEntrySize + 1;
    }

    bool ReadLevel(std::vector<TreeEntry>& entries, const std::string& path)
    {
        // The archive's own list is read in place: a copy would cost a few heap blocks per entry.
        const TOVRAArchive::EDirectory* list = archive_.GetCurrentDirectory();
        // A level counting more entries than the budget still allows fails the whole read; null
        // entries count against the budget too.
        if (list == nullptr || list->GetCount() > budget_)
            return Fail(path);
        // For example, a 1000-byte archive with 40-byte minimum entries starts with a budget of
        // 26, and every level draws its count from that one total.
        budget_ -= list->GetCount();
        entries.reserve(list->GetCount());
        // All entries are copied before any descent, because descending changes the current
        // directory that the list belongs to. The vector also stops growing before the second loop
        // holds references into it.
        for (std::uint32_t i = 0; i < list->GetCount(); ++i) {
            const FileInfo* info = list->GetInfo(i);
            if (info == nullptr)
                continue;
            TreeEntry entry;
            entry.name = info->GetName();
            entry.length = info->length;
            entry.attribute = info->attribute;
            entry.encodeType = info->encodeType;
            entry.time = info->time;
            if (entry.IsFolder()) {
                ++tree_.folderCount;
            } else {
                ++tree_.fileCount;
                tree_.totalBytes += entry.length;
            }
            entries.push_back(std::move(entry));
        }
        for (TreeEntry& entry : entries) {
            if (!entry.IsFolder())
                continue;
            // A folder that cannot be entered is kept, marked unreadable, and the walk goes on;
            // only a failure in a child level stops it, after ascending back.
            if (archive_.DescendDirectory(entry.name.c_str(), nullptr) != 0) {
                entry.readable = false;
                continue;
            }
            // The path is built only for failedFolder, for example "a" and then "a/b".
            bool read = ReadLevel(entry.children, path.empty() ? entry.name : path + "/" + entry.name);
            archive_.AscendDirectory();
            if (!read)
                return false;
        }
        return true;
    }

private:
    bool Fail(const std::string& path)
    {
        failedFolder_ = path;
        return false;
    }

    TOVRAArchive& archive_;
    ArchiveTree& tree_;
    std::string& failedFolder_;
    std::uint64_t budget_;
};

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    // Years are counted from March so that the leap day ends the year. For 1970-01-01 this gives
    // year 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080, and 4 × 146097 + 135080
    // − 719468 is 0.
    year -= month <= 2 ? 1 : 0;
    std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    auto yearOfEra = static_cast<unsigned>(year - era * 400);
    unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// The date of a day counted from 1970-01-01.
void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day)
{
    days += 719468;
    // Works in reverse: it floor-divides into 400-year eras of 146097 days, then recovers the
    // year, the March-based month and the day, turns the month back to 1–12 and raises the year
    // for January and February.
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

} // namespace

int ReadArchiveTree(TOVRAArchive& archive, ArchiveTree& tree, std::string& failedFolder)
{
    tree = ArchiveTree {};
    failedFolder.clear();
    TreeReader reader(archive, tree, failedFolder);
    return reader.ReadLevel(tree.entries, "") ? 0 : 1;
}

bool ToUnixSeconds(const FileTime& time, std::int64_t& seconds)
{
    static constexpr unsigned kMonthDays[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // Year 0 and any out-of-range field are refused. The day is then checked against the month's
    // length: 29 February passes for 2000 but not for 1900.
    if (time.year == 0 || time.month < 1 || time.month > 12 || time.day < 1 || time.hour > 23 || time.minute > 59
        || time.second > 59)
        return false;
    unsigned monthDays = kMonthDays[time.month - 1] + (time.month == 2 && IsLeapYear(time.year) ? 1 : 0);
    if (time.day > monthDays)
        return false;
    seconds
        = DaysFromCivil(time.year, time.month, time.day) * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
    return true;
}

} // namespace extraction

namespace extraction {

FileTime FromUnixSeconds(std::int64_t seconds)
{
    // 0001-01-01 00:00:00 and 65535-12-31 23:59:59.
    constexpr std::int64_t kFirst = -62135596800LL;
    constexpr std::int64_t kLast = 2005949145600LL - 1;
    if (seconds < kFirst)
        seconds = kFirst;
    if (seconds > kLast)
        seconds = kLast;
    // Floor division keeps inDay within 0–86399: seconds −1 gives day −1 and inDay 86399, which is
    // 1969-12-31 23:59:59.
    std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    std::int64_t inDay = seconds - days * 86400;
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(days, year, month, day);
    FileTime time;
    time.year = static_cast<std::uint16_t>(year);
    time.month = static_cast<std::uint8_t>(month);
    time.day = static_cast<std::uint8_t>(day);
    // Here days % 7 lies in −6..6, so adding 11 keeps the sum positive; day 0 gives 4 and day −1
    // gives 3.
    time.dayOfWeek = static_cast<std::uint8_t>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    time.hour = static_cast<std::uint8_t>(inDay / 3600);
    time.minute = static_cast<std::uint8_t>(inDay / 60 % 60);
    time.second = static_cast<std::uint8_t>(inDay % 60);
    return time;
}

} // namespace extraction
