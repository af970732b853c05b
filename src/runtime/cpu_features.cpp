/*
 * Reads the processor's features and sets the calling thread's floating-point control word from
 * them. cpuFeatureFlags runs CPUID on first use and caches the word; applyMxcsrPolicy derives its
 * policy from that word, caches it too, and ORs it into MXCSR. Only the policy is shared: MXCSR
 * belongs to a thread, so each thread has to apply it for itself.
 */
#include "runtime/cpu_features.h"

#include <cpuid.h>
#include <xmmintrin.h>

#include <atomic>

namespace velnorath {
namespace {

// Both words start at 0 ("not yet made") and are stored once complete; racing first uses compute
// the same value.
std::atomic<uint32_t> cachedFeatures{0};
// 0 can stand for "not yet made" because a policy contains at least the kMxcsrFlushAndMask bits.
std::atomic<uint32_t> cachedPolicy{0};

// The order in which the register arrays are indexed.
enum CpuidRegister { Eax, Ebx, Ecx, Edx };

// ECX = 0 selects XCR0, which comes back split over EDX (high half) and EAX (low half).
uint64_t readXcr0() {
    uint32_t low = 0;
    uint32_t high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (uint64_t(high) << 32) | low;
}

uint32_t readFeatures() {
    uint32_t registers[4] = {};
    __cpuid_count(1, 0, registers[Eax], registers[Ebx], registers[Ecx], registers[Edx]);
    // XGETBV faults unless the operating system enabled it, which OSXSAVE tells.
    const uint64_t xcr0 = (registers[Ecx] & (1u << 27)) != 0 ? readXcr0() : 0;
    return featureFlagsFromCpuid(registers, xcr0);
}

}  // namespace

uint32_t featureFlagsFromCpuid(const uint32_t cpuidRegisters[4], uint64_t xcr0) {
    const uint32_t ecx = cpuidRegisters[Ecx];
    const uint32_t edx = cpuidRegisters[Edx];
    uint32_t flags = CpuFeaturesRead;
    if (edx & (1u << 23)) flags |= CpuMmx;
    if (edx & (1u << 25)) flags |= CpuSse;
    if (edx & (1u << 26)) flags |= CpuSse2;
    if (ecx & (1u << 0)) flags |= CpuSse3;
    if (ecx & (1u << 9)) flags |= CpuSsse3;
    if (ecx & (1u << 19)) flags |= CpuSse41;
    // AVX counts only when the operating system saves the wider registers.
    if ((ecx & (1u << 28)) && (ecx & (1u << 27)) && (xcr0 & 6) != 0) flags |= CpuAvx;
    if (ecx & (1u << 29)) flags |= CpuF16c;
    return flags;
}

// The OSXSAVE test must stay on the left: it keeps XGETBV from running where it would fault.
bool osSavesAvxState(const uint32_t cpuidRegisters[4]) {
    return (cpuidRegisters[Ecx] & (1u << 27)) != 0 && xcr0HasSseOrAvxState();
}

// Call only once OSXSAVE is known to be set.
bool xcr0HasSseOrAvxState() { return (readXcr0() & 6) != 0; }

uint32_t cpuFeatureFlags() {
    uint32_t flags = cachedFeatures.load(std::memory_order_acquire);
    if (flags == 0) {
        flags = readFeatures();
        cachedFeatures.store(flags, std::memory_order_release);
    }
    return flags;
}

uint32_t readMxcsr() { return _mm_getcsr(); }

void writeMxcsr(uint32_t value) { _mm_setcsr(value); }

uint32_t applyMxcsrPolicy() {
    uint32_t policy = cachedPolicy.load(std::memory_order_acquire);
    if (policy == 0) {
        policy = mxcsrPolicyFor(cpuFeatureFlags());
        cachedPolicy.store(policy, std::memory_order_release);
    }
    // Bits are only added: with SSE3 the policy is 0x9FC0, so 0x7F80 (round toward zero) becomes
    // 0xFFC0 and still rounds toward zero.
    const uint32_t value = readMxcsr() | policy;
    writeMxcsr(value);
    return value;
}

}  // namespace velnorath
