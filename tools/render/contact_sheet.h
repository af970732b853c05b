// A contact sheet: images side by side on a dark ground, each scaled down to one cell size and
// labelled above in a small built-in bitmap font, as one RGB image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velnorath::tools {

struct SheetPanel {
    std::string label;  // upper-case letters, digits, spaces and - . x ( ); others are left blank
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 0;  // 1 gray, 2 gray and alpha, 3 RGB, 4 RGBA (alpha is not shown)
    const std::vector<uint8_t>* pixels = nullptr;
};

// The sheet's pixels (RGB rows) for panels scaled to cell x cell pixels each: a panel larger than
// the cell is reduced by averaging whole blocks of pixels, a smaller one repeated per pixel.
struct SheetImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};
SheetImage composeContactSheet(const std::vector<SheetPanel>& panels, uint32_t cell);

}  // namespace velnorath::tools
