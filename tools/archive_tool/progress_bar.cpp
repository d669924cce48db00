/*
 * Counts bytes and files as work arrives; each Add call updates the counters and asks MaybeDraw,
 * which throttles, for a redraw. Draw rebuilds the whole line behind a carriage return, so it
 * overwrites the previous line. Finish blanks the line, and the destructor calls it, so a bar that
 * was drawn is also cleared.
 */
#include "tools/archive_tool/progress_bar.h"

#include <cstdio>
#include <string>

namespace archive_tool {

ProgressBar::ProgressBar(std::ostream& output, bool enabled, std::uint64_t totalBytes, std::uint64_t totalFiles,
    int width, Clock::time_point start)
    : output_(output)
    , enabled_(enabled)
    , totalBytes_(totalBytes)
    , totalFiles_(totalFiles)
    , width_(width < 40 ? 40 : (width > 120 ? 120 : width))
    , start_(start)
{
}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::SetTotals(std::uint64_t totalBytes, std::uint64_t totalFiles)
{
    totalBytes_ = totalBytes;
    totalFiles_ = totalFiles;
}

void ProgressBar::AddBytes(std::uint64_t bytes, Clock::time_point now)
{
    bytes_ += bytes;
    MaybeDraw(now);
}

void ProgressBar::AddFile(Clock::time_point now)
{
    ++files_;
    MaybeDraw(now);
}

void ProgressBar::Finish()
{
    if (!drawn_)
        return;
    // Draw's visible line is width_ - 1 columns wide while the bar is not at its minimum, so this
    // many spaces covers it.
    output_ << '\r' << std::string(static_cast<std::size_t>(width_ - 1), ' ') << '\r' << std::flush;
    drawn_ = false;
}

void ProgressBar::MaybeDraw(Clock::time_point now)
{
    // Nothing is drawn until kDelay has passed since start_. After that, redraws come at most once
    // per kInterval, and the first draw is not throttled because drawn_ is still false.
    if (!enabled_ || now - start_ < kDelay || (drawn_ && now - lastDraw_ < kInterval))
        return;
    lastDraw_ = now;
    Draw();
}

void ProgressBar::Draw()
{
    // Each file counts as one unit besides its bytes, so that empty files move the bar too.
    std::uint64_t total = totalBytes_ + totalFiles_;
    std::uint64_t done = bytes_ + files_;
    // Capping `done` keeps the bar at 100% if totals set too low are overtaken by the work.
    if (done > total)
        done = total;
    // With 990 bytes in 10 files, total is 1000; after 495 bytes and 5 files, done is 500, giving
    // 50%. No work at all shows 100% and a full bar.
    unsigned percent = total == 0 ? 100 : static_cast<unsigned>(done * 100 / total);
    char counts[64];
    std::snprintf(counts, sizeof counts, " %3u%% %llu/%llu files", percent, static_cast<unsigned long long>(files_),
        static_cast<unsigned long long>(totalFiles_));
    std::string tail = counts;
    // The 3 columns are the two brackets plus one left free. For width 80 and the tail " 50% 5/10
    // files" (16 characters), barWidth is 61 and filled is 500 * 61 / 1000 = 30.
    int barWidth = width_ - 3 - static_cast<int>(tail.size());
    if (barWidth < 10)
        barWidth = 10;
    auto filled = static_cast<std::size_t>(
        total == 0 ? barWidth : static_cast<int>(done * static_cast<std::uint64_t>(barWidth) / total));
    std::string line = "\r[";
    line.append(filled, '#');
    line.append(static_cast<std::size_t>(barWidth) - filled, '-');
    line += ']';
    line += tail;
    output_ << line << std::flush;
    drawn_ = true;
}

} // namespace archive_tool
