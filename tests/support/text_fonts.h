// Fonts for the text tests: DejaVu Sans from the machine (Debian's fonts-dejavu-core, installed by
// scripts/install-deps.sh) and font cache entries made straight from font bytes, without a handle.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pattern/font_cache.h"

namespace velnorath::test {

inline constexpr const char* kDejaVuSansPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The file's bytes; empty when it cannot be read.
std::vector<uint8_t> readFontFile(const char* path = kDejaVuSansPath);

// A font entry over its own copy of the bytes, validated and initialised as the font cache does.
struct LoadedFont {
    std::vector<uint8_t> bytes;
    FontCacheEntry entry{};
    bool usable = false;

    FontCacheEntry* get() { return &entry; }
    const FontInfo* info() const { return &entry.fontInfo; }
};
std::unique_ptr<LoadedFont> loadFont(std::vector<uint8_t> bytes, uint32_t faceIndex = 0);

// Code points as the little-endian u32 array the text functions read.
std::vector<uint8_t> codePointBytes(const std::vector<uint32_t>& codePoints);
std::vector<uint8_t> codePointBytes(const char* ascii);

}  // namespace velnorath::test
