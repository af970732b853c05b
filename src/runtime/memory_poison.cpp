#include "runtime/memory_poison.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace velnorath {
namespace {

// Bit 32 set: the low word is the pattern.
constexpr uint64_t kPoisonSet = uint64_t{1} << 32;
std::atomic<uint64_t> poison{0};

}  // namespace

void setMemoryPoison(uint32_t pattern) { poison.store(kPoisonSet | pattern, std::memory_order_relaxed); }

void clearMemoryPoison() { poison.store(0, std::memory_order_relaxed); }

bool memoryPoisonSet() { return (poison.load(std::memory_order_relaxed) & kPoisonSet) != 0; }

void poisonMemory(void* block, uint64_t bytes) {
    const uint64_t state = poison.load(std::memory_order_relaxed);
    if ((state & kPoisonSet) == 0 || block == nullptr) return;
    const uint32_t pattern = uint32_t(state);
    auto* out = static_cast<uint8_t*>(block);
    if (bytes < 4) {
        std::memcpy(out, &pattern, bytes);
        return;
    }
    // One word, then the filled prefix copied after itself, doubling up to 64 KiB, then 64 KiB at
    // a time: the fill runs at copy speed over images of gigabytes.
    constexpr uint64_t kChunk = uint64_t{1} << 16;
    std::memcpy(out, &pattern, 4);
    uint64_t filled = 4;
    while (filled < bytes && filled < kChunk) {
        const uint64_t n = std::min(filled, bytes - filled);
        std::memcpy(out + filled, out, n);
        filled += n;
    }
    while (filled < bytes) {
        const uint64_t n = std::min(kChunk, bytes - filled);
        std::memcpy(out + filled, out, n);
        filled += n;
    }
}

}  // namespace velnorath
