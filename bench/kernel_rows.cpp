/*
 * Turns kernel descriptions into benchmark rows. A node run becomes a body that sets up the
 * parameters, fetches input images from the shared engine fixture and waits for the planned work.
 * Registration wraps such a body in a function that sets the worker count, runs the body once
 * untimed and then repeats it in the timed loop.
 */
#include "kernel_rows.h"

#include <utility>

namespace velnorath::bench {
namespace {

constexpr char kRowMajorNote[] =
    "peers work on row-major images; the engine's import and export are outside the timed region of "
    "every kernel row (they are rows of their own)";

}  // namespace

uint32_t bytesOf(PixelFormat format) { return 1u << (formatBitsLog2(uint32_t(format)) - 3); }
double pixelsOf(uint32_t log2Size) { return double(uint64_t(1) << (2 * log2Size)); }
std::string sizeName(uint32_t log2Size) { return std::to_string(1u << log2Size); }

void addKernelRow(KernelRowInfo info, KernelBody body) {
    BenchRow row;
    row.section = info.section;
    row.name = info.sizeInName ? info.name + " " + sizeName(info.log2Size) : info.name;
    row.work = info.pixels > 0 ? info.pixels : pixelsOf(info.log2Size);
    row.bytesPerPixel = info.bytesPerPixel;
    row.goals = info.goals;
    // Below 4096 pixels a side both goals are cleared, but GoalPeerAt8 stays, so a 2048 row with
    // that goal still has scaling set on the next line.
    if (info.log2Size < 12) row.goals &= ~uint32_t(GoalScales | GoalMemoryBound);
    row.scaling = (row.goals & (GoalScales | GoalPeerAt8)) != 0;
    row.peerName = info.peerName;
    row.peer = info.peer;
    row.note = !info.note.empty() ? info.note : row.peer ? std::string(kRowMajorNote) : std::string();
    row.minRatio = info.minRatio;
    row.flatGroup = info.flatGroup;
    row.perTile = info.perTile;
    row.engine = [body](benchmark::State& state, uint32_t workers) {
        // Looked up when the row runs, so registering a row does not itself touch the fixture.
        EngineFixture& fixture = EngineFixture::instance();
        if (!fixture.valid()) {
            state.SkipWithError("no engine context");
            return;
        }
        fixture.setUsableWorkers(workers);
        body(fixture);
        for (auto _ : state) body(fixture);
    };
    addRow(std::move(row));
}

KernelBody nodeBody(NodeRun run) {
    return [run](EngineFixture& fixture) {
        NodeParams params;
        setNodeHead(&params, run.kind, run.log2Size, run.precision);
        // Runs after the head is set, so the callback sees a filled head and its own writes win.
        if (run.fields) run.fields(params);
        ImageBuffer* in[3] = {nullptr, nullptr, nullptr};
        for (size_t i = 0; i < run.inputs.size() && i < 3; ++i) {
            // A skipped input leaves its slot null, so later inputs keep their positions and
            // seeds.
            if (run.inputs[i] == PixelFormat::NoFormat) continue;
            const uint32_t log2 = i < run.inputLog2Sizes.size() ? run.inputLog2Sizes[i] : run.log2Size;
            // The shift binds before the mask: smoothInputs 2 makes only input 1 smooth.
            in[i] = (run.smoothInputs >> i & 1) != 0 ? fixture.smoothImage(log2, run.inputs[i])
                                                     : fixture.randomImage(log2, run.inputs[i], uint32_t(i + 1));
        }
        fixture.planAndFinish(&params, in[0], in[1], in[2]);
    };
}

}  // namespace velnorath::bench
