// The image splat rows: 10^4 image instances of 32 x 32 pixels, at random places and angles, from
// a 256 x 256 source with its mip chain, splatted into a 1024 x 1024 float image band by band
// through the registry's kernel and runKernelTaskSync, as the scatter's workers run them. The
// bands are shared out over the threads (every band of one thread is a disjoint set of columns,
// as the scatter scheduler guarantees). The rate counts the instances' pixels; 1000 / rate in
// MP/s is the cost in nanoseconds per pixel.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bench_table.h"
#include "engine_fixture.h"
#include "image/image.h"
#include "parallel_runner.h"
#include "pattern/splat_params.h"
#include "runtime/cpu_features.h"
#include "runtime/kernel_execution.h"
#include "runtime/kernel_task.h"

namespace velnorath::bench {
namespace {

constexpr uint32_t kTargetLog2 = 10;
constexpr uint32_t kSourceLog2 = 8;
constexpr uint32_t kInstances = 10000;
constexpr int32_t kInstanceSide = 32;
constexpr uint32_t kBandColumns = 16;

constexpr char kSplatNote[] =
    "image splat rows: MP/s of instance pixels (10^4 instances of 32 x 32 from a 256 x 256 source; "
    "bilinear at level 3 of its mip chain), bands shared out over threads outside the engine's "
    "workers; ns per pixel = 1000 / MP/s";

// Instances as the scatter writes them: boxes of 32 x 32 pixels on whole 4 x 4 blocks inside the
// image, each mapping the pattern square onto its box at a random angle (a footprint of about 8
// texels per pixel of the source, level 3 of its chain), colours in [0.5, 1].
std::vector<PatternInstance> benchInstances() {
    std::mt19937 rng(26);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const int32_t places = int32_t((1u << kTargetLog2) - kInstanceSide) / 4;
    std::vector<PatternInstance> records(kInstances);
    for (PatternInstance& r : records) {
        r.x0 = 4 * int32_t(rng() % uint32_t(places + 1));
        r.y0 = 4 * int32_t(rng() % uint32_t(places + 1));
        r.x1 = r.x0 + kInstanceSide - 1;
        r.y1 = r.y0 + kInstanceSide - 1;
        const float angle = uniform(0.0f, 6.2831855f);
        const float scale = 2.0f / float(kInstanceSide);
        r.a0 = scale * std::cos(angle);
        r.a1 = scale * std::sin(angle);
        r.b0 = -r.a1;
        r.b1 = r.a0;
        // The box's centre maps onto the pattern's.
        const float c = 0.5f * float(kInstanceSide - 1);
        r.a3 = -(r.a0 * c + r.a1 * c);
        r.b3 = -(r.b0 * c + r.b1 * c);
        for (float& channel : r.colour) channel = uniform(0.5f, 1.0f);
    }
    return records;
}

struct SplatRowCase {
    PixelFormat format;
    bool point;
    uint32_t compositeWord;
    const char* blend;
};

void addSplatRow(const SplatRowCase& rowCase) {
    BenchRow row;
    row.section = "kernels";
    row.name = std::string("image splat ") + (rowCase.point ? "point " : "bilinear ") + rowCase.blend + " " +
               formatName(rowCase.format);
    row.work = double(kInstances) * double(kInstanceSide * kInstanceSide);
    row.note = kSplatNote;
    row.engine = [rowCase](benchmark::State& state, uint32_t workers) {
        EngineFixture& fixture = EngineFixture::instance();
        if (!fixture.valid()) {
            state.SkipWithError("no engine context");
            return;
        }
        static const std::vector<PatternInstance> records = benchInstances();
        // The chain: entry k of max(8 - k, 4) pixels a side, random pixels (what they hold does
        // not change the work).
        ImageBuffer* chain[16] = {};
        const uint32_t levels = rowCase.point ? 0 : kSourceLog2;
        for (uint32_t k = 0; k <= levels; ++k) {
            chain[k] = fixture.randomImage(kSourceLog2 - k < 4 ? 4 : kSourceLog2 - k, rowCase.format, 10 + k);
        }
        ImageBuffer* target = fixture.randomImage(kTargetLog2, rowCase.format, 2);
        if (target == nullptr || target->data == nullptr) {
            state.SkipWithError("no image");
            return;
        }
        const uint32_t op =
            variantForFormat(rowCase.point ? kOpSplatImagesPoint : kOpSplatImagesFiltered, uint32_t(rowCase.format));
        const uint32_t bands = (1u << kTargetLog2) / kBandColumns;
        const uint32_t mxcsr = mxcsrPolicyFor(cpuFeatureFlags());
        auto splat = [&](uint32_t index, uint32_t count) {
            writeMxcsr(mxcsr);
            for (uint32_t band = index; band < bands; band += count) {
                KernelTask task{};
                SplatParams* params = taskParams<SplatParams>(&task);
                params->begin = records.data();
                params->end = records.data() + records.size();
                params->bandFirst = int32_t(band * kBandColumns);
                params->bandEnd = params->bandFirst + int32_t(kBandColumns);
                params->mipLevelCount = levels;
                params->compositeWord = rowCase.compositeWord;
                params->sourceChain = chain;
                makeKernelTask(&task, op, target, nullptr, nullptr, nullptr);
                runKernelTaskSync(&task);
            }
        };
        for (auto _ : state) ParallelRunner::instance().run(workers, splat);
    };
    addRow(std::move(row));
}

}  // namespace

void addImageSplatRows() {
    // Composite words: bit 0 max (gray) or over (colour), bit 1 the sample's colour taken as straight.
    for (bool point : {true, false}) {
        addSplatRow({PixelFormat::L32f, point, 0, "add"});
        addSplatRow({PixelFormat::L32f, point, 1, "max"});
        addSplatRow({PixelFormat::Rgba32f, point, 0, "add"});
        addSplatRow({PixelFormat::Rgba32f, point, 1, "over"});
        addSplatRow({PixelFormat::Rgba32f, point, 3, "over straight"});
    }
}

}  // namespace velnorath::bench
