// The engine side of the kernel rows: a real context with every worker and a handle record wired
// to it (its size-class cache, a budget without limits, settings that choose the usable workers),
// input images with seeded random pixels kept for the whole run, and the planner of a node kind
// run on them through the real task path: planning, batches, the flush over the usable workers,
// the wait, and the release of the output image back to the size-class cache.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <tuple>

#include "graph/decoders/node_params.h"
#include "image/image.h"

struct VelnorathContext;
struct VelnorathHandle;

namespace velnorath::bench {

class EngineFixture {
public:
    static EngineFixture& instance();
    ~EngineFixture();

    bool valid() const { return handle_ != nullptr; }
    VelnorathContext* context() const { return context_; }
    VelnorathHandle* handle() const { return handle_; }
    // Lets workers 0 .. count - 1 take kernel work.
    void setUsableWorkers(uint32_t count);

    // A tiled engine image of seeded random pixels (floats in [0, 1], L16 within 15 bits), made
    // once per shape and seed and kept for the run.
    ImageBuffer* randomImage(uint32_t log2Size, PixelFormat format, uint32_t seed = 1);
    // A tiled L16 or L32f engine image of a smooth field, a few slow waves across the image, as a
    // height map drawn or baked from a surface is (values in [0.1, 0.9], L16 within 15 bits).
    ImageBuffer* smoothImage(uint32_t log2Size, PixelFormat format);

    // Runs the kind's planner on params (the head's kind and size set by the caller) with these
    // input images in slots 0, 1, 2, waits for every kernel and releases the output.
    void planAndFinish(NodeParams* params, ImageBuffer* in0, ImageBuffer* in1 = nullptr, ImageBuffer* in2 = nullptr);
    // Waits for every queued kernel and releases the finished tasks.
    void finish();

private:
    EngineFixture();

    VelnorathContext* context_ = nullptr;
    VelnorathHandle* handle_ = nullptr;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, ImageBuffer*> images_;
};

// The head of a node of the kind at this size and precision (0: 8-bit, 2: float).
void setNodeHead(NodeParams* params, uint8_t kind, uint32_t log2Size, uint32_t precision);

// The working format a node of the kind's parity and the precision gets.
PixelFormat nodeFormat(uint8_t kind, uint32_t precision);
const char* formatName(PixelFormat format);

}  // namespace velnorath::bench
