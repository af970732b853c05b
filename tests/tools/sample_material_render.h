// The sample material rendered through the public interface at 256 x 256 (SetMaxNodeSize), all
// four outputs taken back, for the material's tests.
#pragma once

#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "graph_builder/sample_graphs.h"

namespace velnorath::sample_material_test {

namespace tools = velnorath::tools;

constexpr uint32_t kLog2Side = 8;
constexpr uint32_t kSide = 1u << kLog2Side;

// Output index (the order the graph lists them), id and bytes per pixel.
struct OutputSlot {
    uint32_t id;
    uint32_t pixelBytes;
};
constexpr OutputSlot kOutputs[] = {{tools::kMaterialBaseColour, 4},
                                   {tools::kMaterialNormal, 4},
                                   {tools::kMaterialHeight, 2},
                                   {tools::kMaterialRoughness, 1}};

// The four outputs' bytes in row order; empty vectors after a failure (already reported).
struct MaterialImages {
    std::array<std::vector<uint8_t>, 4> outputs;
};

// With workers, only the first `workers` cores take part.
// With wear, the material's wear input is set to it first.
inline MaterialImages renderMaterial(const tools::GraphBlob& blob, std::optional<uint32_t> workers,
                                     std::optional<float> wear = std::nullopt) {
    MaterialImages images;
    VelnorathContext* context = nullptr;
    EXPECT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    if (context == nullptr) return images;
    VelnorathRuntimeSettings settings{};
    if (workers) {
        for (uint32_t core = 0; core < 32; ++core) settings.processors[core] = core < *workers ? 0 : 1;
    }
    VelnorathHandle* handle = nullptr;
    EXPECT_EQ(velnorathHandleInit(&handle, context, blob.data(), blob.size(), workers ? &settings : nullptr),
              VelnorathSuccess);
    if (handle != nullptr) {
        EXPECT_EQ(velnorathHandleSetMaxNodeSize(handle, kLog2Side, kLog2Side), VelnorathSuccess);
        if (wear) {
            EXPECT_EQ(velnorathHandlePushSetInput(handle, 0, 0, VelnorathTypeFloat, &*wear, 0), VelnorathSuccess);
        }
        const uint32_t list[] = {0, 1, 2, 3};
        EXPECT_EQ(velnorathHandlePushOutputs(handle, 0, list, 4, 0), VelnorathSuccess);
        EXPECT_EQ(velnorathHandleStart(handle, 0), VelnorathSuccess);
        for (uint32_t i = 0; i < 4; ++i) {
            VelnorathOutputDesc desc{};
            EXPECT_EQ(velnorathHandleGetOutputDesc(handle, i, &desc), VelnorathSuccess);
            EXPECT_EQ(desc.id, kOutputs[i].id);
            VelnorathTextureRecord texture{};
            EXPECT_EQ(velnorathHandleGetOutputs(handle, 0, i, 1, &texture), VelnorathSuccess);
            EXPECT_EQ(texture.width, kSide);
            EXPECT_EQ(texture.height, kSide);
            if (texture.buffer != nullptr && texture.width == kSide && texture.height == kSide) {
                images.outputs[i].resize(uint64_t(kSide) * kSide * kOutputs[i].pixelBytes);
                std::memcpy(images.outputs[i].data(), texture.buffer, images.outputs[i].size());
            }
            if (texture.buffer != nullptr) velnorathContextTextureRelease(context, &texture);
        }
        EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
    }
    EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
    return images;
}

}  // namespace velnorath::sample_material_test
