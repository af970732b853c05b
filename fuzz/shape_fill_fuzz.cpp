// Fuzzes shape command lists: any bytes are walked to their end as a graph's or host's list is, and
// drawn by every shape fill kernel every way it may run, both up to that end and up to the bytes'
// last whole word. A read outside the bytes (an allocation of exactly their size) is reported by
// AddressSanitizer, and a way of drawing that differs from the plain tile walk stops the run.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "support/shape_exercise.h"

namespace {

// Every tile walks the whole list, so the list is kept short enough for many runs a second.
constexpr size_t kMaxInput = 1 << 14;

volatile uint64_t sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size != 0 ? size : 1]);
    if (size != 0) std::memcpy(bytes.get(), data, size);
    const velnorath::test::ShapeExerciseResult result = velnorath::test::exerciseShapeList(bytes.get(), size);
    // The cull table, the rectangle jobs and the background word only skip work: any difference
    // from the plain walk is a fault.
    if (!result.consistent) __builtin_trap();
    sink = result.checksum;
    return 0;
}
