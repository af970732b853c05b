/*
 * Builds a list of 32-bit words in which each record starts with its opcode in the low byte of its
 * first word. The record calls append in order and return the writer for chaining; bytes()
 * serialises the words low byte first, and endWord() walks the same layout to find where the list
 * stops.
 */
#include "graph_builder/shape_list_writer.h"

#include <bit>

namespace velnorath::tools {

ShapeListWriter& ShapeListWriter::setColour(uint8_t b0, uint8_t b1, uint8_t b2) {
    return word(3u | uint32_t(b0) << 8 | uint32_t(b1) << 16 | uint32_t(b2) << 24);
}

ShapeListWriter& ShapeListWriter::polygon(const std::vector<ShapeVertex>& vertices) {
    std::vector<uint32_t> coordinates;
    for (const ShapeVertex& v : vertices) {
        coordinates.push_back(std::bit_cast<uint32_t>(v[0]));
        coordinates.push_back(std::bit_cast<uint32_t>(v[1]));
    }
    return polygonWords(uint32_t(vertices.size()), coordinates);
}

ShapeListWriter& ShapeListWriter::polygonWords(uint32_t count, const std::vector<uint32_t>& words) {
    // endWord steps over 2 * count words after this header, so words must hold exactly that many.
    word(1).word(count);
    for (uint32_t w : words) word(w);
    return *this;
}

ShapeListWriter& ShapeListWriter::record2(const std::vector<ShapeVertex>& vertices) {
    polygon(vertices);
    // Same layout as a polygon, so only the opcode changes: three vertices append 8 words, putting
    // it at size - 8.
    words_[words_.size() - 2 - 2 * vertices.size()] = 2;
    return *this;
}

ShapeListWriter& ShapeListWriter::record4(const std::vector<uint16_t>& values) {
    word(4).word(uint32_t(values.size() / 3));
    for (size_t i = 0; i < values.size(); i += 2) {
        // An odd last value gets a zero high half: one triple fills two words, matching (3 * 1 +
        // 1) / 2 in endWord.
        const uint32_t high = i + 1 < values.size() ? values[i + 1] : 0;
        word(values[i] | high << 16);
    }
    return *this;
}

ShapeListWriter& ShapeListWriter::record5(uint32_t a, uint32_t b, uint32_t c) {
    return word(5).word(a).word(b).word(c);
}

ShapeListWriter& ShapeListWriter::end() { return word(0); }

ShapeListWriter& ShapeListWriter::word(uint32_t w) {
    words_.push_back(w);
    return *this;
}

Bytes ShapeListWriter::bytes() const {
    Bytes out;
    for (uint32_t w : words_) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
    }
    return out;
}

size_t ShapeListWriter::endWord() const {
    size_t at = 0;
    while (at < words_.size()) {
        const uint32_t opcode = words_[at] & 0xFF;
        if (opcode == 0 || opcode > 5) return at;
        uint64_t length = 1;
        if (opcode == 5) {
            length = 4;
        } else if (opcode != 3) {
            if (at + 1 >= words_.size()) return words_.size();
            // 64-bit, so a huge count cannot wrap the length and pass the bounds check below.
            const uint64_t n = words_[at + 1];
            length = opcode == 4 ? 2 + (3 * n + 1) / 2 : 2 + 2 * n;
        }
        if (length > words_.size() - at) return words_.size();
        at += length;
    }
    return words_.size();
}

}  // namespace velnorath::tools
