// Textures the engine delivered, written as 8-bit PNG files: gray or RGBA for uncompressed
// formats (wider channels scaled to 8 bits), the decoded blocks for block formats (RGBA, gray for
// Bc4, RGB for Bc5). The levels of a chain follow each other in the texture's buffer, each packed
// at its tight size, level L being max(W >> L, 1) x max(H >> L, 1) pixels.
#pragma once

#include <velnorath/velnorath.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace velnorath::tools {

uint32_t levelWidth(const VelnorathTextureRecord& texture, uint32_t level);
uint32_t levelHeight(const VelnorathTextureRecord& texture, uint32_t level);
uint64_t levelBytes(const VelnorathTextureRecord& texture, uint32_t level);

// Level `level` (below texture.mipCount) as 8-bit rows of `channels` channels, as the PNG files
// hold it.
std::vector<uint8_t> levelPixels(const VelnorathTextureRecord& texture, uint32_t level, int* channels);

// Writes 8-bit rows of 1 to 4 channels as a PNG file; false when the file cannot be written.
bool writePng(const std::filesystem::path& path, uint32_t width, uint32_t height, int channels,
              const std::vector<uint8_t>& pixels);

// Writes level `level` (below texture.mipCount) of the texture as a PNG file; false when the file
// cannot be written.
bool writeLevelPng(const std::filesystem::path& path, const VelnorathTextureRecord& texture, uint32_t level);

}  // namespace velnorath::tools
