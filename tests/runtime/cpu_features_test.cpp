/*
 * Checks the feature word built from made-up CPUID and XCR0 values, which makes those cases
 * independent of the host, then the process's own word and the MXCSR policy derived from it. The
 * tests that write MXCSR share a fixture that saves the thread's word first and writes it back
 * afterwards, since the register outlives a test and would change the arithmetic of the next.
 */
#include "runtime/cpu_features.h"

#include <gtest/gtest.h>

namespace velnorath {
namespace {

constexpr uint32_t bit(int n) { return 1u << n; }

// CPUID leaf-1 registers (eax, ebx, ecx, edx) with the given ECX and EDX words.
struct Leaf1 {
    uint32_t registers[4];
};
Leaf1 leaf1(uint32_t ecx, uint32_t edx) { return {{0, 0, ecx, edx}}; }

constexpr uint32_t kBaseEdx = bit(23) | bit(25) | bit(26);  // MMX, SSE, SSE2
constexpr uint32_t kOsXsave = bit(27);
constexpr uint32_t kAvx = bit(28);

TEST(CpuFeatures, FeatureWordFromCpuidTable) {
    struct Case {
        const char* name;
        uint32_t ecx;
        uint32_t edx;
        uint64_t xcr0;
        uint32_t expected;
    };
    // CpuFeaturesRead is expected even when both registers are zero, so a word without features
    // still differs from zero.
    const Case cases[] = {
        {"nothing", 0, 0, 0, CpuFeaturesRead},
        {"sse2 and sse3, no sse4.1", bit(0), kBaseEdx, 0, CpuFeaturesRead | CpuMmx | CpuSse | CpuSse2 | CpuSse3},
        {"ssse3 sse4.1 f16c", bit(9) | bit(19) | bit(29), 0, 0, CpuFeaturesRead | CpuSsse3 | CpuSse41 | CpuF16c},
        {"avx saved by the os", kAvx | kOsXsave, 0, 6, CpuFeaturesRead | CpuAvx},
        {"avx with only sse state", kAvx | kOsXsave, 0, 2, CpuFeaturesRead | CpuAvx},
        {"avx, os saves neither", kAvx | kOsXsave, 0, 1, CpuFeaturesRead},
        {"avx without osxsave", kAvx, 0, 6, CpuFeaturesRead},
        {"unrelated bits ignored", ~(bit(0) | bit(9) | bit(19) | bit(27) | bit(28) | bit(29)),
         ~(bit(23) | bit(25) | bit(26)), 0, CpuFeaturesRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Leaf1 registers = leaf1(c.ecx, c.edx);
        EXPECT_EQ(featureFlagsFromCpuid(registers.registers, c.xcr0), c.expected);
    }
}

TEST(CpuFeatures, ProcessWordIsStableAndHasSse2) {
    const uint32_t flags = cpuFeatureFlags();
    EXPECT_NE(flags & CpuFeaturesRead, 0u);
    EXPECT_NE(flags & CpuSse2, 0u);  // every x86-64 processor
    EXPECT_EQ(flags & ~0x6FDu, 0u);  // bits 1, 8 and 11-31 are never set
    EXPECT_EQ(cpuFeatureFlags(), flags);
    // With OSXSAVE clear the answer has to be false, whatever the host's own XCR0 holds.
    Leaf1 noXsave = leaf1(0, 0);
    EXPECT_FALSE(osSavesAvxState(noXsave.registers));
}

TEST(CpuFeatures, PolicyDependsOnSse3) {
    // The two words differ only in 0x40, denormals-are-zero; both hold flush-to-zero (0x8000) and
    // the exception masks (0x1F80).
    EXPECT_EQ(mxcsrPolicyFor(CpuFeaturesRead | CpuSse2 | CpuSse3), 0x9FC0u);
    EXPECT_EQ(mxcsrPolicyFor(CpuFeaturesRead | CpuSse2), 0x9F80u);
}

class MxcsrTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = readMxcsr(); }
    void TearDown() override { writeMxcsr(saved_); }
    uint32_t saved_ = 0;
};

TEST_F(MxcsrTest, PolicyIsOredInAndKeepsRoundingMode) {
    constexpr uint32_t kRoundTowardZero = 0x6000;
    const uint32_t callers = 0x1F80 | kRoundTowardZero;
    writeMxcsr(callers);
    const uint32_t applied = applyMxcsrPolicy();
    EXPECT_EQ(applied, readMxcsr());
    // With SSE3 this is 0x7F80 | 0x9FC0 = 0xFFC0.
    EXPECT_EQ(applied, callers | mxcsrPolicyFor(cpuFeatureFlags()));
    EXPECT_EQ(applied & 0x6000, kRoundTowardZero);
}

TEST_F(MxcsrTest, ScopedPolicyRestoresTheCallersWord) {
    const uint32_t callers = 0x1F80 | 0x6000;
    writeMxcsr(callers);
    {
        ScopedMxcsrPolicy policy;
        EXPECT_EQ(readMxcsr() & 0x8000, 0x8000u);
        EXPECT_EQ(readMxcsr() & 0x6000, 0x6000u);
        // Flush-to-zero is in force: a product below the normal range comes out as zero.
        volatile float tiny = 1e-30f;
        // The volatile operands keep the product from being folded at compile time, where MXCSR
        // has no say. 1e-40 still fits a denormal float, so it would not be zero without the
        // flush.
        volatile float product = tiny * 1e-10f;
        EXPECT_EQ(product, 0.0f);
    }
    // The flushed product raises sticky exception flags, so an exact match needs the whole word
    // put back, not just the policy bits cleared.
    EXPECT_EQ(readMxcsr(), callers);
}

}  // namespace
}  // namespace velnorath
