/*
 * Turns the engine's node counts into a progress line and a render's measurements into a text
 * table. ProgressDisplay::update() derives done and total from the remaining count and hands them
 * to show(), which prints them and stores the state the next update() compares with; finish()
 * closes the line and readies the object for another run. formatTimingTable() keeps no state and
 * leaves missing values to helpers that return "-".
 */
#include "render/render_report.h"

#include <algorithm>

namespace velnorath::tools {

namespace {

uint32_t percentOf(uint64_t done, uint64_t total) {
    // A total of 0 counts as complete, which also avoids the division. The quotient is rounded
    // down, so 999 of 1000 gives 99, and 100 means that nothing is left.
    if (total == 0 || done >= total) return 100;
    return uint32_t(done * 100 / total);
}

std::string megapixelsPerSecond(uint64_t pixels, double milliseconds) {
    // The negated comparison also turns NaN away. Pixels per millisecond divided by 1000 are
    // megapixels per second: 2073600 pixels in 4 ms give 518.4.
    if (pixels == 0 || !(milliseconds > 0.0)) return "-";
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", double(pixels) / (milliseconds * 1000.0));
    return text;
}

std::string millisecondsText(double milliseconds) {
    if (milliseconds < 0.0) return "-";
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f", milliseconds);
    return text;
}

}  // namespace

void ProgressDisplay::update(uint32_t current, uint32_t end) {
    (void)current;  // the scan position says nothing the range's length does not
    // An end of 0xFFFFFFFF becomes -1 here and so 0 nodes remaining; read as unsigned it would
    // raise the total to about four billion.
    const int64_t length = int32_t(end);
    const uint64_t remaining = length > 0 ? uint64_t(length) : 0;
    // A range that grows again (eviction made the job need nodes once more) raises the total.
    const uint64_t total = std::max(started_ ? total_ : 0, remaining);
    const uint64_t done = total - remaining;
    const uint32_t percent = percentOf(done, total);
    const bool changed = terminal_ ? percent != shownPercent_ : percent / 10 != shownPercent_ / 10;
    // The first call gets through whatever its percentage, and so does a grown total, because the
    // counts on display are then out of date.
    if (started_ && !changed && total == total_) return;
    show(done, total);
}

void ProgressDisplay::finish() {
    if (!started_) return;
    if (shownPercent_ != 100) show(total_, total_);
    if (terminal_) std::fputc('\n', out_);
    std::fflush(out_);
    // The next update() then takes its total afresh instead of from this run.
    started_ = false;
}

void ProgressDisplay::show(uint64_t done, uint64_t total) {
    const uint32_t percent = percentOf(done, total);
    // On a terminal: back to the line's start, the new text, then the rest of the line cleared.
    std::fprintf(out_, terminal_ ? "\r%s: %llu of %llu nodes (%u%%)\033[K" : "%s: %llu of %llu nodes (%u%%)\n",
                 label_.c_str(), static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                 percent);
    std::fflush(out_);
    started_ = true;
    total_ = total;
    shownPercent_ = percent;
}

std::string formatTimingTable(const std::vector<TimingRow>& rows, double totalMilliseconds) {
    std::string table;
    char line[160];
    std::snprintf(line, sizeof(line), "  %-8s %-13s %-8s %6s %11s %10s\n", "output", "size", "format", "levels", "ms",
                  "Mpx/s");
    table += line;
    uint64_t totalPixels = 0;
    for (const TimingRow& row : rows) {
        const std::string size =
            row.image ? std::to_string(row.width) + " x " + std::to_string(row.height) : std::string("-");
        const std::string levels = row.image ? std::to_string(row.levels) : std::string("-");
        std::snprintf(line, sizeof(line), "  %-8u %-13s %-8s %6s %11s %10s\n", row.id, size.c_str(), row.kind.c_str(),
                      levels.c_str(), millisecondsText(row.milliseconds).c_str(),
                      megapixelsPerSecond(row.pixels, row.milliseconds).c_str());
        table += line;
        totalPixels += row.pixels;
    }
    std::snprintf(line, sizeof(line), "  %-8s %-13s %-8s %6s %11s %10s\n", "total", "", "", "",
                  millisecondsText(totalMilliseconds).c_str(),
                  megapixelsPerSecond(totalPixels, totalMilliseconds).c_str());
    table += line;
    return table;
}

}  // namespace velnorath::tools
