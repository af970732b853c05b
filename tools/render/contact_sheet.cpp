/*
 * Lays image panels out in one row on a gray RGB sheet, with a caption above each and the image
 * resampled to a square cell. composeContactSheet sizes and fills the sheet first; then, panel by
 * panel, drawLabel writes the caption straight into the sheet's bytes and cellPixel supplies the
 * colours of the cell. The panels' pixels are read through the pointers they carry, so those
 * buffers must stay alive until the call returns. Width and height are scaled separately, so an
 * image that is not square is stretched to the cell.
 */
#include "render/contact_sheet.h"

#include <algorithm>
#include <array>

namespace velnorath::tools {
namespace {

constexpr uint32_t kMargin = 24;    // around and between the panels
constexpr uint32_t kFontScale = 3;  // each font pixel drawn as 3 x 3
constexpr uint32_t kLabelGap = 10;  // between a label and its panel
constexpr uint8_t kGround = 0x1c;   // the sheet's gray
constexpr uint8_t kInk = 0xe8;      // the labels' gray

// A glyph of 5 x 7 pixels: one byte per row, bit 4 the leftmost column.
struct Glyph {
    char c;
    std::array<uint8_t, 7> rows;
};
// Rows run from top to bottom. In 'T' the first row 0x1f sets all five columns and each following
// 0x04 sets the middle one. Of the lower-case letters just x has an entry.
constexpr Glyph kGlyphs[] = {
    {'A', {0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}}, {'B', {0x1e, 0x11, 0x11, 0x1e, 0x11, 0x11, 0x1e}},
    {'C', {0x0e, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0e}}, {'D', {0x1e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1e}},
    {'E', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f}}, {'F', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x10}},
    {'G', {0x0e, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0f}}, {'H', {0x11, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}},
    {'I', {0x0e, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0c}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1f}},
    {'M', {0x11, 0x1b, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}}, {'P', {0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10}},
    {'Q', {0x0e, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0d}}, {'R', {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11}},
    {'S', {0x0f, 0x10, 0x10, 0x0e, 0x01, 0x01, 0x1e}}, {'T', {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0a, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0a}}, {'X', {0x11, 0x11, 0x0a, 0x04, 0x0a, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0a, 0x04, 0x04, 0x04, 0x04}}, {'Z', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1f}},
    {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}}, {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}}, {'3', {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e}},
    {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}}, {'5', {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
    {'6', {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}}, {'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}}, {'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
    {'-', {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c}},
    {'x', {0x00, 0x00, 0x11, 0x0a, 0x04, 0x0a, 0x11}}, {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
};
// The advance is one column wider than a glyph, which leaves the gap between letters: at scale 3 a
// glyph takes 15 pixels and the next starts 18 after it.
constexpr uint32_t kGlyphWidth = 5, kGlyphHeight = 7, kGlyphAdvance = 6;

// Null for a character without a glyph, the space included; drawLabel relies on this to leave a
// blank of normal width.
const Glyph* glyphOf(char c) {
    for (const Glyph& glyph : kGlyphs) {
        if (glyph.c == c) return &glyph;
    }
    return nullptr;
}

// Text is cut at maxWidth but not in height, so the caller must leave kGlyphHeight * kFontScale
// rows below y0 inside the sheet.
void drawLabel(SheetImage* sheet, uint32_t x0, uint32_t y0, const std::string& text, uint32_t maxWidth) {
    for (size_t i = 0; i < text.size(); ++i) {
        const uint32_t gx = x0 + uint32_t(i) * kGlyphAdvance * kFontScale;
        // Stops before a glyph that would not fit whole, so a long label cannot run into the next
        // panel's. With maxWidth 216, twelve characters fit: the last starts at 198 and ends at
        // 213.
        if (gx + kGlyphWidth * kFontScale > x0 + maxWidth) return;
        const Glyph* glyph = glyphOf(text[i]);
        if (glyph == nullptr) continue;
        for (uint32_t row = 0; row < kGlyphHeight * kFontScale; ++row) {
            for (uint32_t col = 0; col < kGlyphWidth * kFontScale; ++col) {
                // Maps a sheet pixel back to its font pixel. Column 4 gives 4 / 3 = 1, the second
                // font column, and so a shift of 5 - 1 - 1 = 3.
                if (!(glyph->rows[row / kFontScale] >> (kGlyphWidth - 1 - col / kFontScale) & 1)) continue;
                uint8_t* p = &sheet->rgb[(uint64_t(y0 + row) * sheet->width + gx + col) * 3];
                p[0] = p[1] = p[2] = kInk;
            }
        }
    }
}

// One RGB pixel of the panel at cell pixel (x, y): the average of the panel pixels it covers.
std::array<uint8_t, 3> cellPixel(const SheetPanel& panel, uint32_t cell, uint32_t x, uint32_t y) {
    // The range starts inside the panel because x < cell, and the max keeps it at least one pixel
    // wide when the panel is smaller than the cell. A width of 1024 in a cell of 512 gives pixels
    // 6 and 7 for x = 3; a width of 4 in a cell of 8 gives pixel 0 for both x = 0 and x = 1.
    const uint64_t x0 = uint64_t(x) * panel.width / cell, x1 = std::max(uint64_t(x + 1) * panel.width / cell, x0 + 1);
    const uint64_t y0 = uint64_t(y) * panel.height / cell, y1 = std::max(uint64_t(y + 1) * panel.height / cell, y0 + 1);
    const int channels = panel.channels;
    // With one or two channels the first one feeds red, green and blue alike, which gives gray; a
    // second or fourth channel is skipped.
    const bool colour = channels >= 3;
    uint64_t sum[3] = {0, 0, 0};
    for (uint64_t py = y0; py < y1; ++py) {
        for (uint64_t px = x0; px < x1; ++px) {
            const uint8_t* p = &(*panel.pixels)[(py * panel.width + px) * uint64_t(channels)];
            for (int k = 0; k < 3; ++k) sum[k] += p[colour ? k : 0];
        }
    }
    // n is at least 1, so the division is defined. Adding n / 2 rounds to the nearest value: a sum
    // of 7 over 4 pixels gives 9 / 4 = 2, not 1.
    const uint64_t n = (x1 - x0) * (y1 - y0);
    return {uint8_t((sum[0] + n / 2) / n), uint8_t((sum[1] + n / 2) / n), uint8_t((sum[2] + n / 2) / n)};
}

}  // namespace

SheetImage composeContactSheet(const std::vector<SheetPanel>& panels, uint32_t cell) {
    const uint32_t labelHeight = kGlyphHeight * kFontScale;
    SheetImage sheet;
    const uint32_t count = uint32_t(panels.size());
    // One margin comes before the first panel and one after each. Four panels with cell 512 make
    // 24 + 4 * 536 = 2168 by 24 + 21 + 10 + 512 + 24 = 591 pixels; no panels leave a bare strip 24
    // wide.
    sheet.width = kMargin + count * (cell + kMargin);
    sheet.height = kMargin + labelHeight + kLabelGap + cell + kMargin;
    sheet.rgb.assign(uint64_t(sheet.width) * sheet.height * 3, kGround);
    for (uint32_t i = 0; i < count; ++i) {
        const SheetPanel& panel = panels[i];
        const uint32_t left = kMargin + i * (cell + kMargin);
        const uint32_t top = kMargin + labelHeight + kLabelGap;
        // Drawn before the panel is checked, so a panel that is skipped below still shows its
        // label above an empty cell.
        drawLabel(&sheet, left, kMargin, panel.label, cell);
        // cellPixel indexes the pixels without checks of its own, so the buffer must hold every
        // row it may reach. The product is taken in 64 bits so that large sides do not wrap.
        if (panel.pixels == nullptr || panel.width == 0 || panel.height == 0 || panel.channels < 1 ||
            panel.channels > 4 || panel.pixels->size() < uint64_t(panel.width) * panel.height * panel.channels) {
            continue;
        }
        for (uint32_t y = 0; y < cell; ++y) {
            for (uint32_t x = 0; x < cell; ++x) {
                const std::array<uint8_t, 3> rgb = cellPixel(panel, cell, x, y);
                std::copy(rgb.begin(), rgb.end(), &sheet.rgb[(uint64_t(top + y) * sheet.width + left + x) * 3]);
            }
        }
    }
    return sheet;
}

}  // namespace velnorath::tools
