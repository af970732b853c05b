// The tile format kernels (op family 0x06): host rows into the micro-tiled layout (import), tiles
// back into host rows (export), and per-tile format conversion, over the block and run functions
// of image/tile_import_export.h and image/tile_format_conversion.h.
#pragma once

#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

// Op codes of family 0x06: 0x0600 + variant imports, 0x0604 + variant exports, variant in
// L16, L32f, Rgba8, Rgba32f order (variantForFormat); 0x0608 converts tile formats.
inline constexpr uint32_t kOpImportLinear = 0x0600;
inline constexpr uint32_t kOpExportLinear = 0x0604;
inline constexpr uint32_t kOpConvertTileFormat = 0x0608;

// Import and export: input 0 to the output over the job's rectangle of tiles (phase bit 2 only).
// Both images have the output's size; nothing else of the task is read. An export whose output has
// another format (0-7) writes the rows that op 0x0608 would make of the exported rows.
void importLinearL16(KernelJob* job);
void importLinearL32f(KernelJob* job);
void importLinearRgba8(KernelJob* job);
void importLinearRgba32f(KernelJob* job);
void exportLinearL16(KernelJob* job);
void exportLinearL32f(KernelJob* job);
void exportLinearRgba8(KernelJob* job);
void exportLinearRgba32f(KernelJob* job);

// The tile-ordered bytes one tile of format `from` (0-7) exports as into rows of format `to` (0-7):
// an L16 tile brought to the host's range, then converted when the formats differ. The result is
// the tile itself or one of the work buffers.
struct ExportTileWork {
    alignas(16) uint8_t hostValues[256 * 2];
    alignas(16) uint8_t converted[256 * 16];
};
const uint8_t* exportedTileBytes(const uint8_t* tile, uint32_t from, uint32_t to, ExportTileWork* work);

// Op 0x0608 (phase bit 4 only): run (tileX, tileY) of input 0 into the job's output tile. A format
// outside 0-7 on either side gives a cleared tile.
void convertTileFormat(KernelJob* job);

}  // namespace velnorath
