// Writes the code section of a compiled graph: x86-64 entry points in the Windows x64 calling
// convention, as the engine calls them. rcx holds the engine's constant table, rdx the frame:
// [rdx + 0] the constant data, [rdx + 8] the ParameterValues pointer, [rdx + 16] nodeWord,
// [rdx + 32] the sixteen result words. Entries may clobber rax, rcx, rdx, r8-r11, xmm0-xmm5 and
// the caller's 32-byte home area; they keep every other register.
//
// Each emitter call appends one entry, 16-byte aligned, and returns its byte offset in the
// section; code() is the section to hand to GraphBuilder::setCode.
//
//   CodeEmitter code;
//   uint32_t size = code.constantFloats({9.0f, 8.0f});  // a dynamic size of 512 x 256
//   uint32_t sum = code.addValueFloats(16, 17);          // values[16] + values[17]
//   builder.setCode(code.code());
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "graph_builder/graph_builder.h"

namespace velnorath::tools {

// Frame offsets the code reads and writes.
inline constexpr uint32_t kFrameConstantData = 0;
inline constexpr uint32_t kFrameValues = 8;
inline constexpr uint32_t kFrameNodeWord = 16;
inline constexpr uint32_t kFrameResults = 32;

// Byte offsets of constant-table rows the emitter uses.
inline constexpr uint32_t kConstantRowOne = 0x070;  // 1.0 in every lane

// What a probe entry records, as ParameterValues words from the first word it is given.
enum ProbeWord : uint32_t {
    ProbeCallCount = 0,   // incremented by every call of any probe sharing the words
    ProbeStackAlignment,  // rsp mod 16 at entry: 8 for a call made on a 16-byte aligned stack
    ProbeMxcsr,           // MXCSR at entry
    ProbeNodeWord,        // nodeWord at entry
    ProbeTableLow,        // rcx at entry, low and high words
    ProbeTableHigh,
    ProbeFrameLow,  // rdx at entry, low and high words
    ProbeFrameHigh,
    ProbeWordCount,
};

// Frame value words of a program's pixel position and of its InputImageBlock array's address.
inline constexpr uint32_t kValueProgramX = 8;
inline constexpr uint32_t kValueProgramY = 9;
inline constexpr uint32_t kValueInputBlocks = 14;
inline constexpr uint32_t kInputBlockBytes = 64;

// One u32 of an InputImageBlock.
struct InputBlockRead {
    uint32_t block;
    uint32_t byteOffset;
};

class CodeEmitter {
public:
    CodeEmitter();
    ~CodeEmitter();
    CodeEmitter(const CodeEmitter&) = delete;
    CodeEmitter& operator=(const CodeEmitter&) = delete;

    // results[k] = words[k], k < 16; the other result words are not written.
    uint32_t constantResults(const std::vector<uint32_t>& words);
    uint32_t constantFloats(std::initializer_list<float> values);
    // results[firstResult + k] = values[firstWord + k] for k < count, copied as words.
    uint32_t copyValueWords(uint32_t firstWord, uint32_t count, uint32_t firstResult = 0);
    // results[0] = f32 values[a] + values[b].
    uint32_t addValueFloats(uint32_t wordA, uint32_t wordB);
    // results[0] = f32 values[word] + the table's 1.0 row, which it reads through rcx.
    uint32_t addOne(uint32_t word);
    // nodeWord = value; no result words (a program's set-up call).
    uint32_t setNodeWord(uint32_t value);
    // results[0] = nodeWord, as a word.
    uint32_t nodeWordToResult();
    // results = (values[8], values[9], word2, word3): the pixel position a per-pixel program is
    // called for, then two constant words.
    uint32_t pixelPosition(uint32_t word2, uint32_t word3);
    // results = (fract(cells x), fract(cells y), x, 1) for the pixel position (x, y) of values[8..9],
    // each product in f32 and fract(t) = t - trunc(t): a grid of gradient cells.
    uint32_t gradientCells(float cells);
    // results[k] = the u32 at byte reads[k].byteOffset of InputImageBlock reads[k].block, read
    // through the array address in values[14..15] (at most 16 reads).
    uint32_t readInputBlocks(const std::vector<InputBlockRead>& reads);
    // results[k] = the u32 at byte byteOffset + 4 k of the pixel data of InputImageBlock `block`
    // (through its data pointer), k < count.
    uint32_t readInputPixels(uint32_t block, uint32_t byteOffset, uint32_t count);
    // A pattern transform for a scatter of jittered patterns: the colour, boxExtent and
    // patternScale (extent, extent) in cell sizes, pointOffset ((u - 0.5) jitter cellSize, (v - 0.5)
    // jitter cellSize) with u and v the low and high 16 bits of nodeWord over 65536 (cellSize from
    // values[11]), every other word 0; then nodeWord = nodeWord * 1664525 + 1013904223.
    uint32_t jitteredTransform(float extent, float jitter, const std::array<float, 4>& colour = {1, 1, 1, 1});
    // results[0] = white noise on a lattice of cells x cells over the image: a hash of the lattice
    // cell (trunc(x cells), trunc(y cells)) of the pixel position in values[8..9], as (h >> 8) / 2^24
    // in [0, 1). The lattice does not depend on the image size, so every size shows the same noise.
    uint32_t latticeNoise(float cells);
    // A pattern transform for a grid of tiles, one per cell, from the cell's seed in nodeWord: the
    // colour (heightLow + heightSpan u0, u1, u2, 1) with u0..u2 three 10-bit fields of a hash of the
    // seed over 1023, boxExtent and patternScale (extent, extent) in cell sizes, shapeParameter
    // bevel, every other word 0; nodeWord is left as it came.
    uint32_t tileTransform(float extent, float bevel, float heightLow, float heightSpan);
    // results = (rdx low, rdx high, MXCSR, 0): the address of the frame the call was made with and
    // the floating-point control word it ran under.
    uint32_t frameAddress();
    // Returns at once: the result words keep what the previous call left.
    uint32_t empty();
    // Jumps to function(table, frame, tag) with tag in r8: a function of this process declared
    // __attribute__((ms_abi)) with a third u64 argument, which returns to the engine itself. Lets a
    // test drive the engine's calls of the graph's code with C++ logic, through the real call path.
    uint32_t jumpToHost(const void* function, uint64_t tag);
    // Records what it sees at entry into values[firstWord + ProbeWord] (the call count is
    // incremented), leaves nodeWord = nodeWordAfter, writes results[k] = f32 (16 * count + k) for
    // k < 4 with the new count, and then overwrites every volatile register and the home area.
    uint32_t probe(uint32_t firstWord, uint32_t nodeWordAfter);

    uint32_t size() const;
    Bytes code() const;

private:
    class Assembler;
    std::unique_ptr<Assembler> assembler_;
};

}  // namespace velnorath::tools
