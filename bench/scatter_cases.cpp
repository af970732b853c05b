// Pattern-scatter renders through the public interface, from 1 to every worker: 100k discs of
// radius 8 pixels on a 4096 x 4096 gray float image (as instances and as covered pixels per
// second), and a quadtree of depth 8 (65536 cells) whose leaves place their discs with and without
// the graph's code. Every render is made again by a new value of input 0, which sets the
// background.
#include <velnorath/velnorath.h>

#include <cstdint>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "bench_table.h"
#include "graph_builder/code_emitter.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/pattern_program_writer.h"
#include "peer_cases.h"

namespace velnorath::bench {
namespace {

namespace tools = velnorath::tools;
using tools::PatternProgramWriter;
using tools::QuadrantFields;

constexpr uint32_t kLog2Size = 12;
// 32 x 32 cells of 128 pixels, each repeating a jittered disc 98 times: 100352 discs.
constexpr uint32_t kDiscLevels = 5;
constexpr uint32_t kDiscRepeats = 98;
constexpr uint32_t kDiscCount = (1u << (2 * kDiscLevels)) * kDiscRepeats;
constexpr float kDiscRadius = 8.0f;
constexpr uint32_t kCellLevels = 8;

uint32_t quadtreeOver(PatternProgramWriter& program, uint32_t leaf, uint32_t depth) {
    uint32_t node = leaf;
    for (uint32_t level = 0; level < depth; ++level) {
        QuadrantFields cell;
        cell.patternType = 0;
        cell.sharedChild = true;
        cell.children = {PatternProgramWriter::ref(node)};
        node = program.quadrant(cell);
    }
    return node;
}

// A gray float scatter node of 4096 x 4096 over the program, its background from input 0.
tools::GraphBlob scatterGraph(tools::CodeEmitter& code, PatternProgramWriter& program, uint32_t root) {
    tools::GraphBuilder builder;
    tools::PatternScatterNode scatter;
    scatter.head.log2Width = uint8_t(kLog2Size);
    scatter.head.log2Height = uint8_t(kLog2Size);
    scatter.head.precision = 2;
    scatter.background = tools::ParamValue::dynamic(code.copyValueWords(16, 1));
    scatter.seriesRatio = tools::ParamValue::constantFloats({0.0f});  // every level at full intensity
    const uint32_t node = builder.addNode(tools::encodePatternScatterNode(scatter));
    builder.addOutput(1, node, VelnorathFormatL32f, VelnorathTypeImage, 1);
    builder.addInput(2, VelnorathTypeFloat4, 16, {node});
    builder.setInitialValues({0, 0, 0, 0});
    const uint32_t resource = builder.addResource(tools::Bytes(program.size(), 0));
    builder.setCode(code.code());
    tools::GraphBlob blob = builder.build();
    program.placeInBlob(blob, blob.resourceOffset(resource));
    blob.poke32(blob.nodeRecordOffset(node) + 8, program.blobOffset(root));
    return blob;
}

// 100352 added discs of 16 pixels across, jittered within their cells.
tools::GraphBlob discsGraph() {
    tools::CodeEmitter code;
    PatternProgramWriter program;
    const float cellPixels = float(1u << (kLog2Size - kDiscLevels));
    const float extent = 2.0f * kDiscRadius / cellPixels;
    QuadrantFields disc;
    disc.transformSource = 2;
    disc.transform = {code.jitteredTransform(extent, 1.0f - extent, {1.0f, 1.0f, 1.0f, 0.25f})};
    disc.byte3 = 1;  // Disc
    const uint32_t repeat =
        program.repeat(tools::ProgramWord{}, PatternProgramWriter::ref(program.quadrant(disc)), uint8_t(kDiscRepeats));
    const uint32_t root = quadtreeOver(program, repeat, kDiscLevels);
    return scatterGraph(code, program, root);
}

// One disc per cell of a depth-8 quadtree: the default transform (the disc fills its cell) or
// one the graph's code makes for every cell.
tools::GraphBlob cellsGraph(bool codeTransforms) {
    tools::CodeEmitter code;
    PatternProgramWriter program;
    QuadrantFields disc;
    if (codeTransforms) {
        disc.transformSource = 2;
        disc.transform = {code.jitteredTransform(0.8f, 0.2f, {1.0f, 1.0f, 1.0f, 0.5f})};
    }
    disc.byte3 = 1;  // Disc
    const uint32_t root = quadtreeOver(program, program.quadrant(disc), kCellLevels);
    return scatterGraph(code, program, root);
}

// Loads the graph on the first `workers` cores and renders it once per iteration, each time with
// a new background.
EngineSide scatterSide(tools::GraphBlob (*build)()) {
    return [build](benchmark::State& state, uint32_t workers) {
        const tools::GraphBlob graph = build();
        VelnorathContext* context = nullptr;
        VelnorathHandle* handle = nullptr;
        if (velnorathContextInit(&context, nullptr) != VelnorathSuccess) {
            state.SkipWithError("no context");
            return;
        }
        VelnorathRuntimeSettings settings{};
        for (uint32_t i = 0; i < sizeof(settings.processors); ++i) settings.processors[i] = i < workers ? 0 : 1;
        if (velnorathHandleInit(&handle, context, graph.data(), graph.size(), &settings) != VelnorathSuccess) {
            velnorathContextRelease(context);
            state.SkipWithError("the graph did not load");
            return;
        }
        float background = 0.0f;
        const auto render = [&] {
            background = background < 0.5f ? background + 0.01f : 0.0f;
            const float value[4] = {background, 0, 0, 0};
            velnorathHandlePushSetInput(handle, 0, 0, VelnorathTypeFloat4, value, 0);
            velnorathHandlePushOutputs(handle, 0, nullptr, 0, 0);
            velnorathHandleStart(handle, 0);
            VelnorathTextureRecord texture{};
            const bool delivered = velnorathHandleGetOutputs(handle, 0, 0, 1, &texture) == VelnorathSuccess &&
                                   texture.buffer != nullptr;
            benchmark::DoNotOptimize(texture.buffer);
            velnorathContextTextureRelease(context, &texture);
            return delivered;
        };
        if (render()) {
            for (auto _ : state) {
                if (!render()) {
                    state.SkipWithError("the output was not delivered");
                    break;
                }
            }
        } else {
            state.SkipWithError("the output was not delivered");
        }
        velnorathHandleRelease(handle);
        velnorathContextRelease(context);
    };
}

// The peer's disc centres in pixels, in the engine's layout: kDiscRepeats in each cell of a grid of
// 2^kDiscLevels cells a side, each at the cell's centre moved by (u - 0.5, v - 0.5) x (1 - extent) x
// the cell's size, u and v the halves of a word stepped as the graph's code steps its own (from a
// seed of the peer's, so the places differ but not their spread).
std::vector<float> discCentres() {
    const uint32_t cells = 1u << kDiscLevels;
    const float cellPixels = float(1u << (kLog2Size - kDiscLevels));
    const float jitter = (1.0f - 2.0f * kDiscRadius / cellPixels) * cellPixels;
    std::vector<float> centres;
    uint32_t word = 1;
    for (uint32_t cy = 0; cy < cells; ++cy) {
        for (uint32_t cx = 0; cx < cells; ++cx) {
            for (uint32_t i = 0; i < kDiscRepeats; ++i) {
                const float u = float(word & 0xFFFF) / 65536.0f, v = float(word >> 16) / 65536.0f;
                centres.push_back((float(cx) + 0.5f) * cellPixels + (u - 0.5f) * jitter);
                centres.push_back((float(cy) + 0.5f) * cellPixels + (v - 0.5f) * jitter);
                word = word * 1664525u + 1013904223u;
            }
        }
    }
    return centres;
}

void addScatterRow(const std::string& name, double work, tools::GraphBlob (*build)(), std::string note,
                   std::string peerName = {}, PeerSide peer = {}) {
    BenchRow row;
    row.section = "scatter";
    row.name = name;
    row.work = work;
    row.scaling = true;
    row.engine = scatterSide(build);
    row.note = std::move(note);
    row.peerName = std::move(peerName);
    row.peer = std::move(peer);
    addRow(std::move(row));
}

}  // namespace

void addScatterRows() {
    const char* kDiscNote =
        "scatter rows render a pattern-scatter node of 4096 x 4096 L32f again for every iteration (its "
        "background from input 0) and take the output; the rate of a \"discs, instances\" row is thousands of "
        "discs per second, of a \"discs, pixels\" row millions of covered pixels (pi r^2 per disc); the "
        "instances row's peer fills a row-major L32f image and draws the discs with cv::circle, filled, "
        "unantialiased and written rather than added, on one thread (OpenCV's drawing has none)";
    const double coveredPixels = double(kDiscCount) * std::numbers::pi * double(kDiscRadius * kDiscRadius);
    // Counted in thousands, so that the table's millions read as thousands of discs per second. The
    // peer draws as many hard discs of the same radius in the same layout of centres, after filling
    // the background; where the engine adds each disc's weight 0.25 to the pixels it covers, the
    // peer writes 0.25 over them (OpenCV draws no blend), and it walks the discs in one list on one
    // thread where the engine interprets the pattern program and splats in bands.
    addScatterRow("100k discs r8 4096 L32f, instances", 1000.0 * kDiscCount, discsGraph, kDiscNote, "cv::circle",
                  peerDiscs(kLog2Size, discCentres(), kDiscRadius, 0.25f, 0.0f));
    addScatterRow("100k discs r8 4096 L32f, pixels", coveredPixels, discsGraph, kDiscNote);
    const char* kCellNote =
        "the depth-8 rows place one disc in each of 65536 cells: with the default transform, or with one the "
        "graph's code makes per cell; their rate is millions of output pixels, x1->all their speed-up";
    const double pixels = double(uint64_t(1) << (2 * kLog2Size));
    addScatterRow("depth-8 program 4096 L32f, default transforms", pixels, [] { return cellsGraph(false); },
                  kCellNote);
    addScatterRow("depth-8 program 4096 L32f, code transforms", pixels, [] { return cellsGraph(true); }, kCellNote);
}

}  // namespace velnorath::bench
