// Processor features, read once with CPUID, and the floating-point control policy every engine
// thread applies before it computes: flush-to-zero, all exceptions masked, and denormals-are-zero
// where the processor has SSE3.
#pragma once

#include <cstdint>

namespace velnorath {

// CpuFeatureFlags bits.
enum : uint32_t {
    CpuMmx = 0x1,
    CpuSse = 0x4,
    CpuSse2 = 0x8,
    CpuSse3 = 0x10,
    CpuSsse3 = 0x20,
    CpuSse41 = 0x40,
    CpuAvx = 0x80,
    CpuFeaturesRead = 0x200,  // always set, so a word that has been read is never 0
    CpuF16c = 0x400,
};

// MXCSR bits of the policy: flush-to-zero and the six exception masks; denormals-are-zero with SSE3.
inline constexpr uint32_t kMxcsrFlushAndMask = 0x9F80;
inline constexpr uint32_t kMxcsrDenormalsAreZero = 0x40;

// The process-wide feature word; the first call reads the processor.
uint32_t cpuFeatureFlags();

// Builds the feature word from the registers (eax, ebx, ecx, edx) of CPUID leaf 1 and, when the
// operating system saves extended state, the XCR0 word that XGETBV gives.
uint32_t featureFlagsFromCpuid(const uint32_t cpuidRegisters[4], uint64_t xcr0);

// The AVX test on its own: OSXSAVE set in the ECX word of the given leaf-1 result, and then XCR0
// (read with XGETBV) saving SSE or AVX state.
bool osSavesAvxState(const uint32_t cpuidRegisters[4]);
bool xcr0HasSseOrAvxState();

// The policy for a given feature word.
constexpr uint32_t mxcsrPolicyFor(uint32_t features) {
    return kMxcsrFlushAndMask | ((features & CpuSse3) != 0 ? kMxcsrDenormalsAreZero : 0);
}

uint32_t readMxcsr();
void writeMxcsr(uint32_t value);

// ORs the policy into MXCSR, keeping the caller's rounding mode and any bits it had set; returns
// the new MXCSR.
uint32_t applyMxcsrPolicy();

// Saves the caller's MXCSR, applies the policy, and restores the saved word when it goes out of
// scope: the render loop's bracket around host threads.
class ScopedMxcsrPolicy {
public:
    ScopedMxcsrPolicy() : saved_(readMxcsr()) { applyMxcsrPolicy(); }
    ~ScopedMxcsrPolicy() { writeMxcsr(saved_); }
    ScopedMxcsrPolicy(const ScopedMxcsrPolicy&) = delete;
    ScopedMxcsrPolicy& operator=(const ScopedMxcsrPolicy&) = delete;

private:
    uint32_t saved_;
};

}  // namespace velnorath
