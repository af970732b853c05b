/*
 * Turns a font file or a caller's bytes into a font entry without a cache, and packs text into the
 * bytes the text functions read. An unreadable file becomes an empty vector, and loadFont turns
 * that, like any font that fails validation, into an entry with usable false.
 */
#include "support/text_fonts.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "pattern/font_validation.h"

namespace velnorath::test {

std::vector<uint8_t> readFontFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::unique_ptr<LoadedFont> loadFont(std::vector<uint8_t> bytes, uint32_t faceIndex) {
    auto font = std::make_unique<LoadedFont>();
    // The bytes reach their final place before data is taken, so initTrueTypeFont gets a pointer
    // into the copy that lives beside the entry.
    font->bytes = std::move(bytes);
    const uint8_t* data = font->bytes.data();
    const uint64_t size = font->bytes.size();
    font->entry.faceIndex = faceIndex;
    font->entry.dataSize = uint32_t(size);
    if (size != 0 && validateFontData(data, size, faceIndex) == FontDataValid) {
        font->usable = initTrueTypeFont(&font->entry.fontInfo, data, fontFaceOffset(data, size, faceIndex)) != 0;
    }
    font->entry.initResult = font->usable ? 1 : 0;
    return font;
}

std::vector<uint8_t> codePointBytes(const std::vector<uint32_t>& codePoints) {
    std::vector<uint8_t> bytes(codePoints.size() * 4);
    // An empty list skips the copy, since data() may then be null.
    if (!codePoints.empty()) std::memcpy(bytes.data(), codePoints.data(), bytes.size());
    return bytes;
}

std::vector<uint8_t> codePointBytes(const char* ascii) {
    std::vector<uint32_t> codePoints;
    for (const char* c = ascii; *c != 0; ++c) codePoints.push_back(uint8_t(*c));
    return codePointBytes(codePoints);
}

}  // namespace velnorath::test
