/*
 * Collects items as vectors of symbolic words and turns them into little-endian bytes once the
 * program's blob offset is known. The node methods pack a head word and hand their words to add,
 * whose returned index lets other words refer to the item. Offsets are summed from item lengths on
 * demand, so references stay unresolved until bytes runs; placeInBlob also records the base that
 * blobOffset needs.
 */
#include "graph_builder/pattern_program_writer.h"

#include <stdexcept>

namespace velnorath::tools {

uint32_t programHead(uint8_t kind, uint8_t byte0Flags, uint8_t byte2, uint8_t byte3, uint8_t byte1) {
    return uint32_t(uint8_t(kind << 5 | byte0Flags)) | uint32_t(byte1) << 8 | uint32_t(byte2) << 16 |
           uint32_t(byte3) << 24;
}

uint32_t PatternProgramWriter::add(std::vector<ProgramWord> words) {
    items_.push_back(std::move(words));
    return uint32_t(items_.size() - 1);
}

uint32_t PatternProgramWriter::quadrant(const QuadrantFields& q) {
    // An image cell (type 2) with a shared child and mode 1 gives 2 | 8 | 1 << 4 = 0x1A.
    const uint8_t byte2 =
        uint8_t((q.patternType & 3) | (q.imageIndexFromCode ? 0x04 : 0) | (q.sharedChild ? 0x08 : 0) | (q.mode << 4));
    std::vector<ProgramWord> words = {
        ProgramWord{programHead(ProgramQuadrant, uint8_t((q.transformSource & 3) << 2), byte2, q.byte3)}, q.transform};
    const size_t children = q.sharedChild ? 1 : 4;
    for (size_t i = 0; i < children; ++i) words.push_back(q.children[i]);
    return add(std::move(words));
}

uint32_t PatternProgramWriter::conditional(ProgramWord whenFalse, ProgramWord whenTrue, uint32_t conditionCode) {
    return add(
        {ProgramWord{programHead(ProgramConditional, 0, 0, 0)}, whenFalse, whenTrue, ProgramWord{conditionCode}});
}

uint32_t PatternProgramWriter::switchNode(uint32_t selectorCode, const std::vector<ProgramWord>& children) {
    // The count has to fit byte 3 of the head.
    if (children.size() > 255) throw std::invalid_argument("a Switch has at most 255 children");
    std::vector<ProgramWord> words = {ProgramWord{programHead(ProgramSwitch, 0, 0, uint8_t(children.size()))},
                                      ProgramWord{selectorCode}};
    words.insert(words.end(), children.begin(), children.end());
    return add(std::move(words));
}

uint32_t PatternProgramWriter::repeat(ProgramWord once, ProgramWord each, uint8_t fixedCount,
                                      std::optional<uint32_t> countCode) {
    // Bit 4 of byte 0 marks a coded count: the head byte is 0x60 without it and 0x70 with it, and
    // only then does a fourth word follow.
    std::vector<ProgramWord> words = {ProgramWord{programHead(ProgramRepeat, countCode ? 0x10 : 0, 0, fixedCount)},
                                      once, each};
    if (countCode) words.push_back(ProgramWord{*countCode});
    return add(std::move(words));
}

uint32_t PatternProgramWriter::transform(const std::array<uint32_t, 16>& words) {
    std::vector<ProgramWord> item;
    for (uint32_t w : words) item.push_back(ProgramWord{w});
    return add(std::move(item));
}

uint32_t PatternProgramWriter::itemOffset(uint32_t i) const {
    // i equal to the item count is accepted and yields the total length, which size relies on.
    if (i > items_.size()) throw std::out_of_range("no such program item");
    uint64_t offset = 0;
    for (uint32_t k = 0; k < i; ++k) offset += 4 * items_[k].size();
    return uint32_t(offset);
}

uint32_t PatternProgramWriter::size() const { return itemOffset(uint32_t(items_.size())); }

Bytes PatternProgramWriter::bytes(uint32_t base) const {
    // All offsets are computed before any word is written, because a word may name a later item.
    // With base 100, a six-word first item puts the second at 124.
    std::vector<uint32_t> offsets;
    uint32_t offset = base;
    for (const auto& item : items_) {
        offsets.push_back(offset);
        offset += uint32_t(4 * item.size());
    }
    Bytes out;
    for (const auto& item : items_) {
        for (const ProgramWord& w : item) {
            // A negative item marks a plain value; an index with no item makes at throw.
            const uint32_t v = w.item >= 0 ? offsets.at(size_t(w.item)) + w.value : w.value;
            for (int b = 0; b < 4; ++b) out.push_back(uint8_t(v >> (8 * b)));
        }
    }
    return out;
}

void PatternProgramWriter::placeInBlob(GraphBlob& blob, uint64_t base) {
    // Until this is set, blobOffset counts from zero.
    base_ = uint32_t(base);
    const Bytes program = bytes(base_);
    for (size_t i = 0; i < program.size(); ++i) blob.poke8(base + i, program[i]);
}

}  // namespace velnorath::tools
