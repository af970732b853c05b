// What the render tool reports about a render: the progress line fed by the engine's progress
// callback, and the closing timing table.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace velnorath::tools {

// Progress of one render job as "LABEL: D of T nodes (P%)". On a terminal one line is rewritten in
// place, at most once per percent; otherwise a plain line is written each time the progress
// reaches a further tenth. finish() ends the report with the line at 100%.
//
// The engine reports, before each step, the job's range of nodes still to be evaluated: the scan
// position and the range's end, both counted from the range's first node. The range shrinks from
// its start as nodes are evaluated, so its length is what remains; T is the longest range seen.
// NOTE: once the range is empty (the job's last step) both numbers are differences below zero
// taken as 32-bit values; they are read as signed, and a negative length as nothing left.
class ProgressDisplay {
public:
    ProgressDisplay(std::FILE* out, bool terminal, std::string label)
        : out_(out), terminal_(terminal), label_(std::move(label)) {}

    // The two numbers the engine's progress callback gives.
    void update(uint32_t current, uint32_t end);
    void finish();

private:
    void show(uint64_t done, uint64_t total);

    std::FILE* out_;
    bool terminal_;
    std::string label_;
    bool started_ = false;
    uint64_t total_ = 0;
    uint32_t shownPercent_ = 0;
};

// One row of the timing table: an image output (with its size, format, levels and the pixels of
// every level) or a numeric one (kind is its value type, no pixels).
struct TimingRow {
    uint32_t id = 0;
    bool image = false;
    std::string kind;  // the format name of an image output, the value type of a numeric one
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t levels = 0;
    uint64_t pixels = 0;
    double milliseconds = -1.0;  // below 0: not timed
};

// The table: a heading, one line per row and a total line (the whole render, all the pixels).
// Megapixels per second are pixels / time; "-" where there are no pixels or no time.
std::string formatTimingTable(const std::vector<TimingRow>& rows, double totalMilliseconds);

}  // namespace velnorath::tools
