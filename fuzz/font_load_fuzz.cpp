// Fuzzes the loading of untrusted font bytes: any bytes are validated and loaded into a font cache
// as a font input would be (faces 0, 1 and 2), and every face that loads has its metrics, kerning,
// boxes, outlines and glyph coverage read for a few code points through the checked accessors, and
// a fixed string laid out and drawn as a text node draws it. A read outside the bytes (an
// allocation of exactly their size) is reported by AddressSanitizer; a face that loads without
// passing validation, or the reverse, traps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "support/font_exercise.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;

VelnorathContext* fuzzContext() {
    static VelnorathContext* context = [] {
        VelnorathContext* made = nullptr;
        if (velnorathContextInit(&made, nullptr) != VelnorathSuccess) __builtin_trap();
        return made;
    }();
    return context;
}

volatile uint64_t sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size != 0 ? size : 1]);
    if (size != 0) std::memcpy(bytes.get(), data, size);
    sink = velnorath::test::exerciseFontBytes(fuzzContext(), bytes.get(), size).checksum;
    return 0;
}
