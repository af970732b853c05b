#include "graph/decoders/parameter_code.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graph/decoders/node_record.h"
#include "graph_builder/code_emitter.h"
#include "platform/executable_pages.h"
#include "runtime/cpu_features.h"

namespace velnorath {
namespace {

using tools::CodeEmitter;

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }
float asFloat(uint32_t v) { return std::bit_cast<float>(v); }

// The rows of the constant table as the graph format gives them: offset and lanes.
struct Row {
    uint32_t offset;
    uint32_t lanes[4];
};
constexpr Row splat(uint32_t offset, uint32_t v) { return {offset, {v, v, v, v}}; }
constexpr Row lanes64(uint32_t offset, uint64_t v) {
    return {offset, {uint32_t(v), uint32_t(v >> 32), uint32_t(v), uint32_t(v >> 32)}};
}

const Row kRows[] = {
    splat(0x000, 0x00000000),           splat(0x010, 0x00000000),
    splat(0x020, 0x00000000),           splat(0x030, 0xFFFFFFFF),
    splat(0x040, 0x80000000),           splat(0x050, 0x3E800000),
    splat(0x060, 0x3F000000),           splat(0x070, 0x3F800000),
    splat(0x080, 0x40000000),           splat(0x090, 0x3EAAAAAB),
    splat(0x0A0, 0x3B808081),           splat(0x0B0, 0x37800080),
    splat(0x0C0, 0x38000100),           {0x0D0, {0x3F000000, 0x3E800000, 0x3F000000, 0x3E800000}},
    splat(0x0E0, 0x3E22F983),           splat(0x0F0, 0x40C90FDB),
    splat(0x100, 0x3FC90FDB),           splat(0x110, 0x42255DE7),
    splat(0x120, 0x42A335E3),           splat(0x130, 0x4294463D),
    splat(0x140, 0x3F805198),           splat(0x150, 0xBC4ADFF8),
    splat(0x160, 0xBEB1D302),           splat(0x170, 0x3E1206C8),
    splat(0x180, 0x3E2AAAAB),           splat(0x190, 0x3D2AAAAB),
    splat(0x1A0, 0x3C088889),           splat(0x1B0, 0x3AB60B61),
    splat(0x1C0, 0x39500D01),           splat(0x1D0, 0x3F000010),
    splat(0x1E0, 0x3EAAA11C),           splat(0x1F0, 0x3E80FB87),
    splat(0x200, 0x3E33A0AF),           splat(0x210, 0x3EAF548D),
    splat(0x220, 0xBF198181),           splat(0x230, 0x3FFE0193),
    splat(0x240, 0xC01F5AF7),           splat(0x250, 0x3FDFE28E),
    splat(0x260, 0x3F317200),           splat(0x270, 0x35BFBE8E),
    splat(0x280, 0x3FB8AA3B),           splat(0x290, 0x3EFFFFFD),
    splat(0x2A0, 0x3E2AAB20),           splat(0x2B0, 0x3D2A9D49),
    splat(0x2C0, 0x3C09475D),           splat(0x2D0, 0x3AAAF7B5),
    splat(0x2E0, 0x39907835),           splat(0x2F0, 0x3F317218),
    splat(0x300, 0x3FB8AA3B),           splat(0x310, 0x807FFFFF),
    splat(0x320, 0x3F000000),           splat(0x330, 0x7F800000),
    splat(0x340, 0x33800000),           lanes64(0x350, 0x0000000000000003),
    lanes64(0x360, 0x0000000F00000000), lanes64(0x370, 0x00000000FFFFFFFC),
    lanes64(0x380, 0xFFFFFFF000000000), splat(0x390, 0x42FC0000),
    splat(0x3A0, 0x42FE0000),           splat(0x3B0, 0x7FF8A3ED),
    splat(0x3C0, 0x2AA01D31),           splat(0x3D0, 0x4937573B),
    splat(0x3E0, 0x0000C7C1),           splat(0x3F0, 0x4937573B),
    splat(0x400, 0x0000C7C1),           splat(0x410, 0x5AD7FCD1),
    splat(0x420, 0x0000C72D),           splat(0x430, 0x3E1BD4C1),
    splat(0x440, 0x0000C613),           splat(0x450, 0x4458B04D),
    splat(0x460, 0x0000C4EB),           splat(0x470, 0x4A34F3F5),
    splat(0x480, 0x0000C3D3),           splat(0x490, 0x5FBCF1A6),
    splat(0x4A0, 0x0000C5D7),           splat(0x4B0, 0x0019660D),
    splat(0x4C0, 0x3C6EF35F),           splat(0x4D0, 0x5690FB9D),
    splat(0x4E0, 0x0000C59F),           splat(0x4F0, 0x70DCB7DC),
    splat(0x500, 0x0000C3BF),           splat(0x510, 0x73049D1B),
    splat(0x520, 0x0000C39D),
};

TEST(ParameterConstantTable, EveryRowHoldsItsBitPattern) {
    static_assert(std::size(kRows) == 83);
    EXPECT_EQ(sizeof(kParameterConstantTable), 1328u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&kParameterConstantTable) % 16, 0u);
    const uint8_t* table = reinterpret_cast<const uint8_t*>(&kParameterConstantTable);
    for (const Row& row : kRows) {
        uint32_t stored[4];
        std::memcpy(stored, table + row.offset, sizeof(stored));
        for (int k = 0; k < 4; ++k) EXPECT_EQ(stored[k], row.lanes[k]) << std::hex << "row 0x" << row.offset;
    }
    // The split ln 2 adds up to ln 2 in f32; 0x0D0 is the only 32-bit row with lanes that differ.
    const auto lane = [&](uint32_t offset) { return kParameterConstantTable.rows[offset / 16].lanes[0]; };
    EXPECT_EQ(asFloat(lane(ConstantLn2High)) + asFloat(lane(ConstantLn2Low)), asFloat(lane(ConstantLn2)));
    for (const ParameterConstantRow& row : kParameterConstantTable.rows) {
        const bool distinct =
            row.lanes[0] != row.lanes[1] || row.lanes[0] != row.lanes[2] || row.lanes[0] != row.lanes[3];
        const size_t offset = size_t(&row - kParameterConstantTable.rows) * 16;
        EXPECT_EQ(distinct, offset == 0x0D0 || (offset >= 0x350 && offset <= 0x380)) << std::hex << offset;
    }
    EXPECT_EQ(tools::kConstantRowOne, uint32_t(ConstantOne));
}

// Code from the emitter on executable pages, called through a context whose layout only carries
// the code size.
class CodeFixture : public testing::Test {
protected:
    void load() {
        const tools::Bytes bytes = code.code();
        header.codeBytes = uint32_t(bytes.size());
        pages = copyCodeToExecutable(bytes.data(), bytes.size());
        ASSERT_NE(pages, nullptr);
        context.layout.header = &header;
        context.codeBase = static_cast<const uint8_t*>(pages);
        context.frame.values = values.data();
    }
    void TearDown() override { releaseExecutable(pages, header.codeBytes); }

    CodeEmitter code;
    GraphHeader header{};
    void* pages = nullptr;
    std::vector<uint32_t> values = std::vector<uint32_t>(128, 0);
    EvaluationContext context{};
};

// A probe sees the convention: a 16-byte aligned stack (rsp = 8 mod 16 after the return address),
// the table in rcx and the frame in rdx, and the thread's MXCSR with the policy in force and the
// caller's rounding mode kept.
TEST_F(CodeFixture, ProbeSeesTheCallingConventionAndTheFloatingPointPolicy) {
    const uint32_t probe = code.probe(64, 0);
    load();
    const uint32_t saved = readMxcsr();
    writeMxcsr(saved | 0x6000);  // round toward zero
    const uint32_t inForce = applyMxcsrPolicy();
    callParameterCode(probe, &context);
    writeMxcsr(saved);

    const uint32_t policy = mxcsrPolicyFor(cpuFeatureFlags());
    EXPECT_EQ(policy, (cpuFeatureFlags() & CpuSse3) != 0 ? 0x9FC0u : 0x9F80u);
    EXPECT_EQ(values[64 + tools::ProbeCallCount], 1u);
    EXPECT_EQ(values[64 + tools::ProbeStackAlignment], 8u);
    EXPECT_EQ(values[64 + tools::ProbeMxcsr] & 0xFFC0, inForce & 0xFFC0);  // the low bits are exception flags
    EXPECT_EQ(values[64 + tools::ProbeMxcsr] & policy, policy);
    EXPECT_EQ(values[64 + tools::ProbeMxcsr] & 0x6000, 0x6000u);
    const uint64_t table = uint64_t(values[64 + tools::ProbeTableHigh]) << 32 | values[64 + tools::ProbeTableLow];
    const uint64_t frame = uint64_t(values[64 + tools::ProbeFrameHigh]) << 32 | values[64 + tools::ProbeFrameLow];
    EXPECT_EQ(table, reinterpret_cast<uintptr_t>(&kParameterConstantTable));
    EXPECT_EQ(frame, reinterpret_cast<uintptr_t>(&context.frame));
}

// The probe overwrites rax, rcx, rdx, r8-r11, xmm0-xmm5 and the home area on every call; the
// caller's live integers, floats and stack survive, at whatever depth the call is made.
__attribute__((noinline)) uint64_t mixAcrossCalls(uint32_t probe, EvaluationContext* c, int depth) {
    volatile uint64_t guard[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    uint64_t a = 0x9E3779B97F4A7C15ull ^ uint64_t(depth);
    uint64_t b = 0xBF58476D1CE4E5B9ull;
    double x = 1.25 + depth;
    double y = -3.5;
    float z = 0.75f;
    for (int i = 0; i < 16; ++i) {
        const uint32_t* results = callParameterCode(probe, c);
        a = a * 6364136223846793005ull + b + results[0];
        b ^= a >> 7;
        x = x * 1.0001 + y;
        y = y * 0.5 + double(z);
        z = z * 1.5f - 0.25f;
    }
    uint64_t inner = depth > 0 ? mixAcrossCalls(probe, c, depth - 1) : 0;
    return a ^ b ^ inner ^ std::bit_cast<uint64_t>(x) ^ std::bit_cast<uint64_t>(y) ^ std::bit_cast<uint32_t>(z) ^
           (guard[0] + guard[1] + guard[2] + guard[3]);
}

// The same arithmetic with the results the probe returns, without any call.
uint64_t mixWithoutCalls(int depth, uint32_t* count) {
    const uint64_t guard = 0x1111 + 0x2222 + 0x3333 + 0x4444;
    uint64_t a = 0x9E3779B97F4A7C15ull ^ uint64_t(depth);
    uint64_t b = 0xBF58476D1CE4E5B9ull;
    double x = 1.25 + depth;
    double y = -3.5;
    float z = 0.75f;
    for (int i = 0; i < 16; ++i) {
        ++*count;
        a = a * 6364136223846793005ull + b + bits(float(16 * *count));
        b ^= a >> 7;
        x = x * 1.0001 + y;
        y = y * 0.5 + double(z);
        z = z * 1.5f - 0.25f;
    }
    uint64_t inner = depth > 0 ? mixWithoutCalls(depth - 1, count) : 0;
    return a ^ b ^ inner ^ std::bit_cast<uint64_t>(x) ^ std::bit_cast<uint64_t>(y) ^ std::bit_cast<uint32_t>(z) ^ guard;
}

TEST_F(CodeFixture, CalleeClobbersDoNotReachTheCaller) {
    const uint32_t probe = code.probe(64, 0xABCD);
    load();
    const uint64_t withCalls = mixAcrossCalls(probe, &context, 3);
    uint32_t count = 0;
    EXPECT_EQ(withCalls, mixWithoutCalls(3, &count));
    EXPECT_EQ(values[64 + tools::ProbeCallCount], 64u);
    EXPECT_EQ(values[64 + tools::ProbeStackAlignment], 8u);
}

// nodeWord is cleared with the reserved and spare words before each node: the first call of a
// node sees 0 whatever the previous node's calls left; later calls of the same node see the word.
TEST_F(CodeFixture, NodeWordsAreClearedBeforeEachNode) {
    const uint32_t probe = code.probe(64, 0x5151);
    const uint32_t setUp = code.setNodeWord(0x4242);
    const uint32_t readBack = code.nodeWordToResult();
    load();
    context.frame.reserved = 1;
    context.frame.spareWord = 2;
    for (int node = 0; node < 3; ++node) {
        clearNodeWords(&context.frame);
        EXPECT_EQ(context.frame.reserved, 0u);
        EXPECT_EQ(context.frame.spareWord, 0u);
        callParameterCode(probe, &context);
        EXPECT_EQ(values[64 + tools::ProbeNodeWord], 0u) << node;
        callParameterCode(probe, &context);
        EXPECT_EQ(values[64 + tools::ProbeNodeWord], 0x5151u) << node;
    }
    // A set-up call leaves its word for the program's later calls.
    clearNodeWords(&context.frame);
    callParameterCode(setUp, &context);
    EXPECT_EQ(callParameterCode(readBack, &context)[0], 0x4242u);
}

// Results stay in the frame until the next call overwrites them: an entry that writes only
// results[0] leaves results[1] of the call before, and an entry that writes nothing leaves both.
TEST_F(CodeFixture, ResultsKeepWhatTheLastCallLeft) {
    const uint32_t both = code.constantFloats({1.5f, 2.5f});
    const uint32_t first = code.constantFloats({7.0f});
    const uint32_t nothing = code.empty();
    const uint32_t sum = code.addValueFloats(16, 17);
    const uint32_t plusOne = code.addOne(17);
    load();
    const uint32_t* results = callParameterCode(both, &context);
    EXPECT_EQ(results, context.frame.results);
    callParameterCode(first, &context);
    EXPECT_EQ(asFloat(results[0]), 7.0f);
    EXPECT_EQ(asFloat(results[1]), 2.5f);
    callParameterCode(nothing, &context);
    EXPECT_EQ(asFloat(results[0]), 7.0f);

    // Results come back bit for bit: a NaN with a payload stays that NaN.
    values[16] = bits(0.5f);
    values[17] = 0x7FC01234;
    callParameterCode(sum, &context);
    EXPECT_EQ(results[0], 0x7FC01234u);
    values[17] = bits(-4.0f);
    EXPECT_EQ(asFloat(callParameterCode(sum, &context)[0]), -3.5f);
    EXPECT_EQ(asFloat(callParameterCode(plusOne, &context)[0]), -3.0f);
}

// Offsets outside the section, and a context without code, make no call, whether called at once
// or through the entry resolved for a loop of calls; an offset inside resolves to its address.
TEST_F(CodeFixture, OffsetsOutsideTheSectionMakeNoCall) {
    const uint32_t probe = code.probe(64, 0);
    load();
    context.frame.results[0] = 0x12345678;
    for (uint32_t offset : {header.codeBytes, header.codeBytes + 100, 0xFFFFFFFFu}) {
        EXPECT_FALSE(isCodeEntry(&context, offset));
        EXPECT_EQ(callParameterCode(offset, &context)[0], 0x12345678u);
        const ParameterCodeEntry entry = resolveParameterCode(&context, offset);
        EXPECT_NE(reinterpret_cast<const void*>(entry), reinterpret_cast<const void*>(context.codeBase + offset));
        entry(&kParameterConstantTable, &context.frame);
        EXPECT_EQ(context.frame.results[0], 0x12345678u);
    }
    EXPECT_TRUE(isCodeEntry(&context, probe));
    EXPECT_EQ(values[64 + tools::ProbeCallCount], 0u);
    EXPECT_EQ(reinterpret_cast<const void*>(resolveParameterCode(&context, probe)),
              reinterpret_cast<const void*>(context.codeBase + probe));

    EvaluationContext noCode{};
    noCode.frame.values = values.data();
    EXPECT_FALSE(isCodeEntry(&noCode, 0));
    callParameterCode(0, &noCode);
    resolveParameterCode(&noCode, 0)(&kParameterConstantTable, &noCode.frame);
    EXPECT_EQ(values[64 + tools::ProbeCallCount], 0u);
}

}  // namespace
}  // namespace velnorath
