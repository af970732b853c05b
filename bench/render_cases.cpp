// Whole renders through the public C interface, as a host makes them: a graph loaded once, an input
// changed before every render so that the nodes behind it render again, a synchronous Start, and
// the output taken (and, in engine buffers, released). Rows: the delivery of uniform outputs (host
// buffers and engine buffers), a delivered mip chain, the sample graphs, and a 4096 x 4096 graph of
// blends, blurs and transforms with its scaling curve; then the peak of the host's allocation
// callbacks over a render of a ten-node chain against the images it must hold.
#include <velnorath/velnorath.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "bench_table.h"
#include "engine/handle.h"
#include "graph_builder/code_emitter.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "graph_builder/sample_graphs.h"
#include "image/image.h"
#include "peer_cases.h"

namespace velnorath::bench {
namespace {

namespace tools = velnorath::tools;

// ---- The host's side -------------------------------------------------------------------------------

// The host's allocation callbacks: every block counted, with the peak of the bytes outstanding.
struct CountingHeap {
    std::mutex mutex;
    std::unordered_map<void*, uint64_t> blocks;
    uint64_t current = 0;
    uint64_t peak = 0;

    static CountingHeap& instance() {
        static CountingHeap heap;
        return heap;
    }
    static void* alloc(uint64_t size, uint64_t alignment) {
        void* block = nullptr;
        if (posix_memalign(&block, std::max<uint64_t>(alignment, sizeof(void*)), std::max<uint64_t>(size, 1)) != 0) {
            return nullptr;
        }
        CountingHeap& heap = instance();
        std::lock_guard<std::mutex> lock(heap.mutex);
        heap.blocks[block] = size;
        heap.current += size;
        heap.peak = std::max(heap.peak, heap.current);
        return block;
    }
    // Blocks from before the callbacks were installed were not counted; they are freed all the same.
    static void release(void* block) {
        CountingHeap& heap = instance();
        {
            std::lock_guard<std::mutex> lock(heap.mutex);
            if (auto it = heap.blocks.find(block); it != heap.blocks.end()) {
                heap.current -= it->second;
                heap.blocks.erase(it);
            }
        }
        std::free(block);
    }
    void resetPeak() {
        std::lock_guard<std::mutex> lock(mutex);
        peak = current;
    }
};

// One host buffer, written once before timing, handed out for level 0 of every render.
struct HostBuffer {
    uint8_t* data = nullptr;
    uint64_t bytes = 0;

    static HostBuffer& instance() {
        static HostBuffer buffer;
        return buffer;
    }
    static void* give(VelnorathHandle*, uint64_t, uint32_t, uint32_t level, VelnorathOutputBufferDescriptor*,
                      uint64_t byteSize, uint64_t) {
        HostBuffer& buffer = instance();
        if (level != 0 || byteSize > buffer.bytes) return nullptr;
        return buffer.data;
    }
    void reserve(uint64_t size) {
        if (size <= bytes) return;
        std::free(data);
        data = static_cast<uint8_t*>(std::aligned_alloc(64, size));
        std::memset(data, 0, size);
        bytes = size;
    }
};

enum class Buffers { Engine, Host, Counted };

// A context and a handle of the graph on the first `workers` cores.
class Session {
public:
    Session(const tools::GraphBlob& graph, uint32_t workers, Buffers buffers) : graph_(graph) {
        if (velnorathContextInit(&context_, nullptr) != VelnorathSuccess) {
            context_ = nullptr;
            return;
        }
        if (buffers == Buffers::Host) {
            velnorathContextSetCallback(context_, VelnorathOutputBufferCallbackSlot,
                                        reinterpret_cast<void*>(&HostBuffer::give));
        }
        if (buffers == Buffers::Counted) {
            velnorathContextSetCallback(context_, VelnorathAllocCallbackSlot,
                                        reinterpret_cast<void*>(&CountingHeap::alloc));
            velnorathContextSetCallback(context_, VelnorathFreeCallbackSlot,
                                        reinterpret_cast<void*>(&CountingHeap::release));
        }
        VelnorathRuntimeSettings settings{};
        for (uint32_t i = 0; i < sizeof(settings.processors); ++i) settings.processors[i] = i < workers ? 0 : 1;
        if (velnorathHandleInit(&handle_, context_, graph_.data(), graph_.size(), &settings) != VelnorathSuccess) {
            handle_ = nullptr;
        }
    }
    ~Session() {
        if (handle_ != nullptr) velnorathHandleRelease(handle_);
        if (context_ != nullptr) velnorathContextRelease(context_);
    }
    bool valid() const { return handle_ != nullptr; }
    VelnorathHandle* handle() const { return handle_; }

    // A new value for input 0 (a float4 colour), then every output rendered and taken; false when
    // an output was not delivered. The engine's buffers go back at once.
    bool render(float value, uint32_t outputCount, bool hasInput = true) {
        if (hasInput) {
            const float colour[4] = {value, 0.4f, 0.6f, 1.0f};
            velnorathHandlePushSetInput(handle_, 0, 0, VelnorathTypeFloat4, colour, 0);
        }
        velnorathHandlePushOutputs(handle_, 0, nullptr, 0, 0);
        velnorathHandleStart(handle_, 0);
        bool delivered = true;
        for (uint32_t i = 0; i < outputCount; ++i) {
            VelnorathTextureRecord texture{};
            if (velnorathHandleGetOutputs(handle_, 0, i, 1, &texture) != VelnorathSuccess) delivered = false;
            benchmark::DoNotOptimize(texture.buffer);
            velnorathContextTextureRelease(context_, &texture);
        }
        return delivered;
    }

private:
    tools::GraphBlob graph_;
    VelnorathContext* context_ = nullptr;
    VelnorathHandle* handle_ = nullptr;
};

// Renders the graph once per iteration, each time with a new input value.
EngineSide renderSide(std::function<tools::GraphBlob()> build, uint32_t outputCount, Buffers buffers,
                      bool hasInput = true) {
    return [=](benchmark::State& state, uint32_t workers) {
        Session session(build(), workers, buffers);
        if (!session.valid()) {
            state.SkipWithError("the graph did not load");
            return;
        }
        float value = 0.1f;
        session.render(value, outputCount, hasInput);
        for (auto _ : state) {
            value = value < 0.9f ? value + 0.01f : 0.1f;
            if (!session.render(value, outputCount, hasInput)) {
                state.SkipWithError("an output was not delivered");
                break;
            }
        }
    };
}

// ---- Graphs ------------------------------------------------------------------------------------

tools::NodeHeadValues sized(uint32_t log2Size, uint8_t precision = 0) {
    tools::NodeHeadValues head;
    head.log2Width = uint8_t(log2Size);
    head.log2Height = uint8_t(log2Size);
    head.precision = precision;
    return head;
}

// A colour node of the size whose colour the graph's code copies from input 0.
uint32_t addDynamicColour(tools::GraphBuilder& builder, tools::CodeEmitter& code, uint32_t log2Size,
                          uint8_t precision) {
    tools::UniformColorNode node;
    node.head = sized(log2Size, precision);
    node.color = true;
    node.value = tools::ParamValue::dynamic(code.copyValueWords(16, 4));
    return builder.addNode(tools::encodeUniformColorNode(node));
}

void addColourInput(tools::GraphBuilder& builder, tools::CodeEmitter& code, std::vector<uint32_t> dependents) {
    builder.addInput(2, VelnorathTypeFloat4, 16, std::move(dependents));
    builder.setInitialValues({0, 0, 0, 0});
    builder.setCode(code.code());
}

// A uniform colour delivered in `format` with `mipLevels` levels (0: the full chain).
tools::GraphBlob uniformGraph(uint32_t log2Size, uint8_t precision, uint16_t format, uint8_t mipLevels) {
    tools::CodeEmitter code;
    tools::GraphBuilder builder;
    const uint32_t colour = addDynamicColour(builder, code, log2Size, precision);
    builder.addOutput(1, colour, format, VelnorathTypeImage, mipLevels);
    addColourInput(builder, code, {colour});
    return builder.build();
}

uint32_t addTransform(tools::GraphBuilder& builder, uint32_t input, uint32_t log2Size,
                      std::initializer_list<float> matrix, uint8_t tiling) {
    tools::TransformNode node;
    node.head = sized(log2Size);
    node.color = true;
    node.input = input;
    node.tiling = tiling;
    node.bilinear = true;
    node.matrixSelector = 1;
    node.matrix = tools::ParamValue::constantFloats(matrix);
    node.offsetSelector = 1;
    node.offset = tools::ParamValue::constantFloats({0.1f, 0.05f});
    node.borderSelector = 1;
    node.border = tools::ParamValue::constantFloats({0.9f, 0.2f, 0.1f, 1.0f});
    return builder.addNode(tools::encodeTransformNode(node), {input});
}

uint32_t addBlend(tools::GraphBuilder& builder, uint32_t background, uint32_t foreground, uint32_t log2Size,
                  uint8_t mode, float opacity) {
    tools::BlendNode node;
    node.head = sized(log2Size);
    node.color = true;
    node.blendMode = mode;
    node.background = background;
    node.foreground = foreground;
    node.opacity = tools::ParamValue::constantFloats({opacity});
    return builder.addNode(tools::encodeBlendNode(node), {background, foreground});
}

uint32_t addBlur(tools::GraphBuilder& builder, uint32_t input, uint32_t log2Size, uint32_t radius) {
    tools::BlurNode node;
    node.head = sized(log2Size);
    node.color = true;
    node.tiling = 3;
    node.input = input;
    node.sizeFactor = tools::ParamValue::constantFloats({1.0f, 1.0f});
    node.intensity = tools::ParamValue::constantFloats({(256.0f * float(radius) + 128.0f) / float(1u << log2Size)});
    return builder.addNode(tools::encodeBlurNode(node), {input});
}

constexpr float kCos30 = 0.866025404f, kSin30 = 0.5f;

// Blends, blurs and transforms over two colours: the colour from input 0 turned without wrap (a
// square on the border colour), a second colour halved and tiled, their multiply, blurred, turned
// back with wrap, screened over the multiply and blurred again. Nine nodes, eight behind the input.
tools::GraphBlob mixedGraph(uint32_t log2Size) {
    tools::CodeEmitter code;
    tools::GraphBuilder builder;
    const uint32_t a = addDynamicColour(builder, code, log2Size, 0);
    tools::UniformColorNode second;
    second.head = sized(log2Size);
    second.color = true;
    second.value = tools::ParamValue::constantFloats({0.3f, 0.7f, 0.5f, 1.0f});
    const uint32_t b = builder.addNode(tools::encodeUniformColorNode(second));
    const uint32_t turned = addTransform(builder, a, log2Size, {kCos30, kSin30, -kSin30, kCos30}, 0);
    const uint32_t tiled = addTransform(builder, b, log2Size, {2, 0, 0, 2}, 3);
    const uint32_t multiplied = addBlend(builder, tiled, turned, log2Size, 3, 0.7f);
    const uint32_t blurred = addBlur(builder, multiplied, log2Size, 16);
    const uint32_t back = addTransform(builder, blurred, log2Size, {kCos30, -kSin30, kSin30, kCos30}, 3);
    const uint32_t screened = addBlend(builder, multiplied, back, log2Size, 10, 0.5f);
    const uint32_t last = addBlur(builder, screened, log2Size, 4);
    builder.addOutput(1, last, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    addColourInput(builder, code, {a, turned, multiplied, blurred, back, screened, last});
    return builder.build();
}

// Ten Rgba8 nodes in a chain behind input 0: the colour, then transforms and blurs in turn.
tools::GraphBlob chainGraph(uint32_t log2Size) {
    tools::CodeEmitter code;
    tools::GraphBuilder builder;
    std::vector<uint32_t> nodes{addDynamicColour(builder, code, log2Size, 0)};
    for (uint32_t i = 1; i < 10; ++i) {
        const uint32_t previous = nodes.back();
        nodes.push_back(i % 2 == 1 ? addTransform(builder, previous, log2Size, {kCos30, kSin30, -kSin30, kCos30}, 0)
                                   : addBlur(builder, previous, log2Size, 2));
    }
    builder.addOutput(1, nodes.back(), VelnorathFormatRgba8, VelnorathTypeImage, 1);
    addColourInput(builder, code, nodes);
    return builder.build();
}

// A per-pixel program node (a grid of cells from x and y) whose image renders again whenever
// input 0 changes.
tools::GraphBlob pixelProgramGraph(uint32_t log2Size) {
    tools::CodeEmitter code;
    tools::GraphBuilder builder;
    tools::ParameterProgramNode node;
    node.head = sized(log2Size);
    node.color = true;
    node.programEntry = code.gradientCells(8.0f);
    const uint32_t program = builder.addNode(tools::encodeParameterProgramNode(node));
    builder.addOutput(1, program, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    addColourInput(builder, code, {program});
    return builder.build();
}

// ---- Rows --------------------------------------------------------------------------------------

void addRenderRow(const std::string& section, const std::string& name, double pixels, uint32_t goals, bool scaling,
                  EngineSide engine, std::string peerName = {}, PeerSide peer = {}, std::string note = {}) {
    BenchRow row;
    row.section = section;
    row.name = name;
    row.work = pixels;
    row.goals = goals;
    row.scaling = scaling;
    row.engine = std::move(engine);
    row.peerName = std::move(peerName);
    row.peer = std::move(peer);
    row.note = std::move(note);
    addRow(std::move(row));
}

// The memory line: one render of the ten-node chain on every worker, the peak of the host's
// callbacks against ten node images and the delivered texture.
std::string memoryLine(uint32_t log2Size, std::vector<std::string>* misses) {
    const tools::GraphBlob graph = chainGraph(log2Size);
    Session session(graph, allWorkers(), Buffers::Counted);
    if (!session.valid()) return "memory: the chain graph did not load";
    CountingHeap& heap = CountingHeap::instance();
    heap.resetPeak();
    const uint64_t before = heap.peak;
    session.render(0.5f, 1);
    const uint64_t peak = heap.peak - before;
    // The node images the handle keeps after the render, the bytes its size-class cache holds for
    // node images (idle buffers included: they are not given back to the host), and the texture.
    const VelnorathHandle* handle = session.handle();
    uint64_t kept = 0;
    for (uint64_t i = 0; i < handle->nodeCount; ++i) {
        const ImageBuffer* image = handle->nodeStates[i].image;
        if (image != nullptr && image->data != nullptr) ++kept;
    }
    const uint64_t cached = handle->budget.usageA;
    const uint64_t held = cached + (uint64_t(4) << (2 * log2Size));
    char line[320];
    std::snprintf(line, sizeof(line),
                  "memory, %u x %u Rgba8 chain of ten nodes: peak of the allocation callbacks %.1f MiB; node image "
                  "buffers of the size-class cache (%llu node images kept) and the texture %.1f MiB: %+.1f%%",
                  1u << log2Size, 1u << log2Size, double(peak) / (1 << 20), (unsigned long long)kept,
                  double(held) / (1 << 20), 100.0 * (double(peak) / double(held) - 1.0));
    if (peak > held + held / 10) misses->push_back(std::string(line) + ", goal 10%");
    return line;
}

}  // namespace

std::string renderMemoryLine(std::vector<std::string>* misses) { return memoryLine(12, misses); }

void addRenderRows() {
    constexpr uint32_t kLog2 = 12;
    const double pixels = double(uint64_t(1) << (2 * kLog2));
    const uint64_t rgba8Bytes = uint64_t(4) << (2 * kLog2);
    const uint64_t rgba32fBytes = uint64_t(16) << (2 * kLog2);
    const char* kDeliveryNote =
        "a delivery row renders a uniform colour node and delivers it; its peer is a memcpy of the delivered "
        "bytes, from buffers touched before timing";
    addRenderRow(
        "delivery", "uniform Rgba8 4096, host buffers", pixels, GoalHalfOfMemcpy, false,
        [=](benchmark::State& state, uint32_t workers) {
            HostBuffer::instance().reserve(rgba8Bytes);
            renderSide([=] { return uniformGraph(kLog2, 0, VelnorathFormatRgba8, 1); }, 1, Buffers::Host)(state,
                                                                                                          workers);
        },
        "memcpy of the output", peerMemcpy(rgba8Bytes), kDeliveryNote);
    addRenderRow("delivery", "uniform Rgba8 4096, engine buffers", pixels, GoalHalfOfMemcpy, false,
                 renderSide([=] { return uniformGraph(kLog2, 0, VelnorathFormatRgba8, 1); }, 1, Buffers::Engine),
                 "memcpy of the output", peerMemcpy(rgba8Bytes), kDeliveryNote);
    addRenderRow("delivery", "uniform Rgba32f 4096, engine buffers", pixels, GoalHalfOfMemcpy, false,
                 renderSide([=] { return uniformGraph(kLog2, 2, VelnorathFormatRgba32f, 1); }, 1, Buffers::Engine),
                 "memcpy of the output", peerMemcpy(rgba32fBytes), kDeliveryNote);
    addRenderRow("delivery", "uniform Rgba8 4096, full mip chain", pixels, GoalNone, false,
                 renderSide([=] { return uniformGraph(kLog2, 0, VelnorathFormatRgba8, 0); }, 1, Buffers::Engine),
                 "memcpy of the chain", peerMemcpy(rgba8Bytes + rgba8Bytes / 3), kDeliveryNote);

    // The sample graphs, in renders per second (as megapixels of their first output).
    struct Sample {
        const char* name;
        tools::GraphBlob (*build)();
        uint32_t outputs;
        double pixels;
    };
    const Sample kSamples[] = {
        {"sample uniform_color", tools::uniformColorSample, 1, 256.0 * 128},
        {"sample transform", tools::transformSample, 2, 256.0 * 256},
        {"sample blend", tools::blendSample, 2, 128.0 * 128},
        {"sample block_chain", tools::blockChainSample, 2, 256.0 * 256},
    };
    for (const Sample& sample : kSamples) {
        addRenderRow("renders", sample.name, sample.pixels, GoalNone, false,
                     renderSide(sample.build, sample.outputs, Buffers::Engine, false));
    }
    addRenderRow("renders", "dynamic colour sample", 128.0 * 128, GoalNone, false,
                 renderSide(tools::dynamicColorSample, 1, Buffers::Engine));
    // Millions of code calls per second: one per pixel.
    addRenderRow("programs", "per-pixel program 2048 Rgba8, Mcalls/s", double(uint64_t(1) << 22), GoalScales, true,
                 renderSide([] { return pixelProgramGraph(11); }, 1, Buffers::Engine), {}, {},
                 "the per-pixel program row renders its node and delivers it as Rgba8; calls per second per core "
                 "are the rate over the worker count");
    addRenderRow("renders", "blends, blurs, transforms 4096 Rgba8", pixels, GoalScales, true,
                 renderSide([=] { return mixedGraph(kLog2); }, 1, Buffers::Engine), {}, {},
                 "the 4096 graph is timed from Start to its last output: seven of its nine nodes render again");
}

}  // namespace velnorath::bench
