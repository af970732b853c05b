// Calls into a graph's code section: the Windows x64 calling convention, the two records every
// entry point receives (the engine's constant table and the per-context ParameterFrame), and where
// results come back. The layouts here are an interface with the producer of compiled graphs: every
// offset, width and constant is binding.
//
// An entry point is void entry(const ParameterConstantTable* rcx, ParameterFrame* rdx). The caller
// provides the 32-byte home area and a 16-byte aligned stack; the code keeps rbx, rbp, rdi, rsi,
// r12-r15, xmm6-xmm15 and the control words, and may clobber rax, rcx, rdx, r8-r11 and xmm0-xmm5.
// It runs with the thread's MXCSR, which every engine thread keeps under the MxcsrPolicy
// (flush-to-zero, exceptions masked, denormals-are-zero with SSE3, the caller's rounding mode).
#pragma once

#include <cstddef>
#include <cstdint>

namespace velnorath {

struct EvaluationContext;

// The second argument of every call; one per EvaluationContext, reused by every call on it.
struct ParameterFrame {
    const void* constantData;  // the graph's constant data, 16-byte aligned
    uint32_t* values;          // the context's ParameterValues area
    uint32_t nodeWord;         // free for the code; cleared before each node is decoded
    uint32_t reserved;         // cleared with nodeWord, never read by the engine
    uint64_t spareWord;        // cleared before each node, never read by the engine
    uint32_t results[16];      // f32 or u32 words written by the code
};

static_assert(offsetof(ParameterFrame, constantData) == 0);
static_assert(offsetof(ParameterFrame, values) == 8);
static_assert(offsetof(ParameterFrame, nodeWord) == 16);
static_assert(offsetof(ParameterFrame, reserved) == 20);
static_assert(offsetof(ParameterFrame, spareWord) == 24);
static_assert(offsetof(ParameterFrame, results) == 32);
static_assert(sizeof(ParameterFrame) == 96);

inline constexpr uint32_t kParameterResultWords = 16;

// One 16-byte row of the constant table: a 32-bit constant in every lane unless the row is one of
// the few with distinct lanes.
struct alignas(16) ParameterConstantRow {
    uint32_t lanes[4];
};

inline constexpr size_t kParameterConstantRows = 83;

struct alignas(16) ParameterConstantTable {
    ParameterConstantRow rows[kParameterConstantRows];
};

static_assert(sizeof(ParameterConstantTable) == 1328);

// The table passed in rcx; read-only for the life of the library, never read by the engine.
extern const ParameterConstantTable kParameterConstantTable;

// Byte offsets of the rows the engine's tests name; the rest are reached by offset alone.
enum ParameterConstantOffset : uint32_t {
    ConstantOne = 0x070,
    ConstantLn2High = 0x260,
    ConstantLn2Low = 0x270,
    ConstantLn2 = 0x2F0,
};

// Clears nodeWord, the reserved word and spareWord (frame bytes 16-31): done before any code of a
// node runs, so the node's first call always sees nodeWord 0.
inline void clearNodeWords(ParameterFrame* frame) {
    frame->nodeWord = 0;
    frame->reserved = 0;
    frame->spareWord = 0;
}

// Whether entryOffset names a byte of c's code section. A graph without code has no entry at all.
bool isCodeEntry(const EvaluationContext* c, uint32_t entryOffset);

// Calls the entry at codeBase + entryOffset with (table, &c->frame) and returns the frame's
// result words. An offset outside the code section (or a
// graph without code) makes no call: the results keep the previous call's words.
const uint32_t* callParameterCode(uint32_t entryOffset, EvaluationContext* c);

// An entry point of the graph's code: Windows x64 convention, the constant table in rcx and the
// frame in rdx; results come back in the frame.
using ParameterCodeEntry = void(__attribute__((ms_abi)) *)(const ParameterConstantTable* constants,
                                                           ParameterFrame* frame);

// The entry at codeBase + entryOffset, checked once for a loop of calls on c's frame (a per-pixel
// program's band). For an offset outside the code section (or a graph without code) an entry of
// the engine's that returns at once, so that, as with callParameterCode, the results keep the
// previous call's words. Call it as entry(&kParameterConstantTable, &c->frame).
ParameterCodeEntry resolveParameterCode(const EvaluationContext* c, uint32_t entryOffset);

}  // namespace velnorath
