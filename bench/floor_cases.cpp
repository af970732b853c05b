// The memory floor: memcpy and a read-only pass over 64 MiB and over 1 GiB, on one thread and on
// every thread, in GB/s of the buffer's bytes. The buffers are written once before timing, so no
// page is faulted in a timed pass.
#include <emmintrin.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench_table.h"
#include "parallel_runner.h"

namespace velnorath::bench {
namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

Buffer touchedBuffer(uint64_t bytes, int value) {
    Buffer buffer(static_cast<uint8_t*>(std::aligned_alloc(64, bytes)));
    if (buffer) std::memset(buffer.get(), value, bytes);
    return buffer;
}

// Sums the buffer in 16-byte loads over four accumulators, so the pass is bound by the loads.
uint64_t readPass(const uint8_t* data, uint64_t bytes) {
    __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
    for (uint64_t i = 0; i + 64 <= bytes; i += 64) {
        a = _mm_add_epi64(a, _mm_load_si128(reinterpret_cast<const __m128i*>(data + i)));
        b = _mm_add_epi64(b, _mm_load_si128(reinterpret_cast<const __m128i*>(data + i + 16)));
        c = _mm_add_epi64(c, _mm_load_si128(reinterpret_cast<const __m128i*>(data + i + 32)));
        d = _mm_add_epi64(d, _mm_load_si128(reinterpret_cast<const __m128i*>(data + i + 48)));
    }
    const __m128i sum = _mm_add_epi64(_mm_add_epi64(a, b), _mm_add_epi64(c, d));
    alignas(16) uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
    return lanes[0] + lanes[1];
}

void addFloor(const char* name, uint64_t bytes, bool copy) {
    BenchRow row;
    row.section = "floor";
    row.name = name;
    row.work = double(bytes);
    row.bytes = true;
    row.engine = [bytes, copy](benchmark::State& state, uint32_t threads) {
        Buffer source = touchedBuffer(bytes, 1);
        Buffer target = copy ? touchedBuffer(bytes, 2) : Buffer();
        if (!source || (copy && !target)) {
            state.SkipWithError("no memory for the floor buffers");
            return;
        }
        const uint8_t* from = source.get();
        uint8_t* to = target.get();
        uint64_t sink = 0;
        for (auto _ : state) {
            ParallelRunner::instance().run(threads, [&](uint32_t index, uint32_t count) {
                uint64_t begin = 0, end = 0;
                partOf(bytes, 4096, index, count, &begin, &end);
                if (copy) {
                    std::memcpy(to + begin, from + begin, end - begin);
                } else {
                    const uint64_t sum = readPass(from + begin, end - begin);
                    __atomic_fetch_add(&sink, sum, __ATOMIC_RELAXED);
                }
            });
        }
        benchmark::DoNotOptimize(sink);
        benchmark::DoNotOptimize(to);
    };
    addRow(std::move(row));
}

}  // namespace

void addFloorRows() {
    constexpr uint64_t kMiB = uint64_t(1) << 20;
    addFloor("memcpy 64 MiB", 64 * kMiB, true);
    addFloor("memcpy 1 GiB", 1024 * kMiB, true);
    addFloor("read 64 MiB", 64 * kMiB, false);
    addFloor("read 1 GiB", 1024 * kMiB, false);
}

}  // namespace velnorath::bench
