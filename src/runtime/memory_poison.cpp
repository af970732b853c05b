#include "runtime/memory_poison.h"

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
    uint64_t i = 0;
    for (; i + 4 <= bytes; i += 4) std::memcpy(out + i, &pattern, 4);
    std::memcpy(out + i, &pattern, bytes - i);
}

}  // namespace velnorath
