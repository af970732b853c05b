// Renders through the public C interface, as a host does: a colour node driven by an input is
// invalidated by a new input value, rendered synchronously and its Rgba8 texture taken and freed.
// Reports megapixels per second of delivered output.
#include <velnorath/velnorath.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "graph_builder/code_emitter.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"

namespace {

// A 2^log2Size square colour node whose colour the graph's code copies from a float4 input.
velnorath::tools::GraphBlob dynamicColorGraph(uint8_t log2Size) {
    namespace tools = velnorath::tools;
    tools::CodeEmitter code;
    tools::GraphBuilder builder;
    tools::UniformColorNode node;
    node.head.log2Width = log2Size;
    node.head.log2Height = log2Size;
    node.color = true;
    node.value = tools::ParamValue::dynamic(code.copyValueWords(16, 4));
    builder.addNode(tools::encodeUniformColorNode(node));
    builder.addOutput(1, 0, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    builder.addInput(2, VelnorathTypeFloat4, 16, {0});
    builder.setInitialValues({0, 0, 0, 0});
    builder.setCode(code.code());
    return builder.build();
}

void renderUniformColorRgba8(benchmark::State& state) {
    const auto log2Size = static_cast<uint8_t>(state.range(0));
    const velnorath::tools::GraphBlob graph = dynamicColorGraph(log2Size);
    VelnorathContext* context = nullptr;
    VelnorathHandle* handle = nullptr;
    if (velnorathContextInitImpl(&context, nullptr, VELNORATH_API_VERSION, 0) != VelnorathSuccess ||
        velnorathHandleInit(&handle, context, graph.data(), graph.size(), nullptr) != VelnorathSuccess) {
        state.SkipWithError("the graph did not load");
        return;
    }
    float colour[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    for (auto _ : state) {
        colour[0] = colour[0] < 0.9f ? colour[0] + 0.01f : 0.1f;  // a new value invalidates the node
        velnorathHandlePushSetInput(handle, 0, 0, VelnorathTypeFloat4, colour, 0);
        velnorathHandlePushOutputs(handle, 0, nullptr, 0, 0);
        velnorathHandleStart(handle, 0);
        VelnorathTextureRecord texture{};
        if (velnorathHandleGetOutputs(handle, 0, 0, 1, &texture) != VelnorathSuccess) {
            state.SkipWithError("no texture was delivered");
            break;
        }
        benchmark::DoNotOptimize(texture.buffer);
        velnorathContextTextureRelease(context, &texture);
    }
    const double pixels = double(uint64_t(1) << (2 * log2Size));
    state.counters["MP/s"] = benchmark::Counter(pixels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    velnorathHandleRelease(handle);
    velnorathContextRelease(context);
}
BENCHMARK(renderUniformColorRgba8)->DenseRange(8, 12, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
