// Import and export between host rows and the engine's micro-tiled layout (op family 0x06,
// slots 0-7). Only L16 changes value on the way: host 0..65535 against engine 0..32767.
#pragma once

#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

// Op codes of family 0x06: 0x0600 + variant imports, 0x0604 + variant exports, variant in
// L16, L32f, Rgba8, Rgba32f order (variantForFormat); 0x0608 converts tile formats.
inline constexpr uint32_t kOpImportLinear = 0x0600;
inline constexpr uint32_t kOpImportLinearL16 = 0x0600;
inline constexpr uint32_t kOpImportLinearL32f = 0x0601;
inline constexpr uint32_t kOpImportLinearRgba8 = 0x0602;
inline constexpr uint32_t kOpImportLinearRgba32f = 0x0603;
inline constexpr uint32_t kOpExportLinear = 0x0604;
inline constexpr uint32_t kOpExportLinearL16 = 0x0604;
inline constexpr uint32_t kOpExportLinearL32f = 0x0605;
inline constexpr uint32_t kOpExportLinearRgba8 = 0x0606;
inline constexpr uint32_t kOpExportLinearRgba32f = 0x0607;

// One 16 x 16 block between host rows and one tile. `rows` is the block's top-left pixel in the
// host rows, `rowStride16` the host row stride in units of 16 bytes; the tile is 256 contiguous
// pixels in MicroTiledLayout order.
void gatherTile2B(const uint8_t* rows, uint8_t* tile, uint32_t rowStride16);
void gatherTileL16(const uint8_t* rows, uint8_t* tile, uint32_t rowStride16);  // v >> 1
void gatherTile4B(const uint8_t* rows, uint8_t* tile, uint32_t rowStride16);
void gatherTile16B(const uint8_t* rows, uint8_t* tile, uint32_t rowStride16);
void scatterTile2B(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16);
void scatterTileL16(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16);  // (v << 1) + (v >> 14)
void scatterTile4B(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16);
void scatterTile16B(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16);

// The kernels: input 0 to the output over the job's rectangle of tiles (phase bit 2 only). Both
// images have the output's size; nothing else of the task is read.
void importLinearL16(KernelJob* job);
void importLinearL32f(KernelJob* job);
void importLinearRgba8(KernelJob* job);
void importLinearRgba32f(KernelJob* job);
void exportLinearL16(KernelJob* job);
void exportLinearL32f(KernelJob* job);
void exportLinearRgba8(KernelJob* job);
void exportLinearRgba32f(KernelJob* job);

}  // namespace velnorath
