#include "pattern/murmur_hash.h"

namespace velnorath {
namespace {

constexpr uint32_t kC1 = 0xCC9E2D51;
constexpr uint32_t kC2 = 0x1B873593;

inline uint32_t rotateLeft(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// Blocks are read as little-endian words whatever their alignment.
inline uint32_t loadLittleEndian(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// k = rotl(k * c1, 15) * c2
inline uint32_t mixBlock(uint32_t k) { return rotateLeft(k * kC1, 15) * kC2; }

// The finaliser: every input bit reaches every output bit.
inline uint32_t finalMix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6B;
    h ^= h >> 13;
    h *= 0xC2B2AE35;
    h ^= h >> 16;
    return h;
}

}  // namespace

uint32_t murmurHash3X86_32(const void* data, size_t size, uint32_t seed) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    const size_t blockCount = size / 4;
    uint32_t h = seed;

    // h = rotl(h ^ k, 13) * 5 + 0xe6546b64, per 4-byte block
    for (size_t i = 0; i < blockCount; ++i) {
        h ^= mixBlock(loadLittleEndian(bytes + 4 * i));
        h = rotateLeft(h, 13) * 5 + 0xE6546B64;
    }

    // The 1 to 3 bytes after the last block, as a little-endian word, mixed without the rotation of h.
    const uint8_t* tail = bytes + 4 * blockCount;
    uint32_t k = 0;
    switch (size & 3) {
        case 3:
            k ^= uint32_t(tail[2]) << 16;
            [[fallthrough]];
        case 2:
            k ^= uint32_t(tail[1]) << 8;
            [[fallthrough]];
        case 1:
            k ^= tail[0];
            h ^= mixBlock(k);
    }

    // The length is folded in modulo 2^32, as the algorithm's 32-bit length word does.
    h ^= static_cast<uint32_t>(size);
    return finalMix(h);
}

}  // namespace velnorath
