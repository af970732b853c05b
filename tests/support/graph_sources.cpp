/*
 * Composes test images from uniform, blend and transform nodes and reads every declared output
 * back as a row image. The node methods append to one builder and return node indices, which later
 * calls take as inputs, so a graph grows from its sources towards its outputs. output() records
 * the shape of each result, and render() relies on that list to size and check what is delivered.
 * render() builds its own blob, context and handle and releases the latter two before it returns.
 */
#include "support/graph_sources.h"

#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace velnorath::test {

// Colour turns to float at any precision but 0, gray only from 2 on: precision 1 gives Rgba32f for
// colour but L16 for gray.
PixelFormat workingFormatOf(bool colour, uint8_t precision) {
    if (colour) return precision == 0 ? PixelFormat::Rgba8 : PixelFormat::Rgba32f;
    return precision < 2 ? PixelFormat::L16 : PixelFormat::L32f;
}

uint16_t hostFormatOf(PixelFormat working) {
    switch (working) {
        case PixelFormat::L16:
            return VelnorathFormatL16;
        case PixelFormat::L32f:
            return VelnorathFormatL32f;
        case PixelFormat::Rgba32f:
            return VelnorathFormatRgba32f;
        default:
            return VelnorathFormatRgba8;
    }
}

// The standard fixes the output of mt19937, and plain remainders are used on it, so a seed gives
// the same patches with any standard library. An added or moved draw changes every patch after it.
std::vector<Patch> randomPatches(uint32_t seed, uint32_t lw, uint32_t lh, uint32_t count) {
    std::mt19937 rng(seed);
    const uint32_t w = 1u << lw, h = 1u << lh;
    // Gives 1 to size / 2, so 1 to 8 for 16 pixels. lw and lh must be at least 1, because a size
    // of 1 would make the divisor 0.
    const auto extent = [&](uint32_t size) { return 1 + rng() % (size / 2); };
    const auto level = [&] { return float(rng() % 1001) / 1000.0f; };
    std::vector<Patch> out;
    for (uint32_t i = 0; i < count; ++i) {
        Patch p;
        const uint32_t pw = extent(w), ph = extent(h);
        // Keeps the patch inside the image: with w = 16 and pw = 8, x0 is 0 to 8 and x1 at most
        // 16.
        p.x0 = rng() % (w - pw + 1);
        p.y0 = rng() % (h - ph + 1);
        p.x1 = p.x0 + pw;
        p.y1 = p.y0 + ph;
        p.colour = {level(), level(), level(), level()};
        out.push_back(p);
    }
    return out;
}

tools::NodeHeadValues SourceGraph::head(uint8_t precision, Shape2D size) {
    tools::NodeHeadValues h;
    h.log2Width = size.log2Width;
    h.log2Height = size.log2Height;
    h.precision = precision;
    return h;
}

uint32_t SourceGraph::uniform(bool colour, uint8_t precision, Shape2D size, const std::array<float, 4>& value) {
    tools::UniformColorNode node;
    node.head = head(precision, size);
    node.color = colour;
    // A gray node carries one float, so value[1] to value[3] are ignored.
    node.value = colour ? tools::ParamValue::constantFloats({value[0], value[1], value[2], value[3]})
                        : tools::ParamValue::constantFloats({value[0]});
    return builder.addNode(tools::encodeUniformColorNode(node));
}

uint32_t SourceGraph::clipCopy(bool colour, uint8_t precision, Shape2D size, uint32_t background, uint32_t foreground,
                               const Patch& rectangle) {
    tools::BlendNode blend;
    blend.head = head(precision, size);
    blend.color = colour;
    blend.background = background;
    blend.foreground = foreground;
    blend.blendMode = 7;  // LerpAll: every channel of the foreground, alpha included
    blend.opacity = tools::ParamValue::constantFloats({1.0f});
    // The rectangle limits the copy, and the background stays outside it. For a width of 64 the
    // shift is 9, so x1 = 48 becomes 24576, and the full width becomes 32768, which still fits 16
    // bits.
    blend.clipSource = 1;
    // Pixels to 1/32768 of the size.
    blend.clipRect = {uint16_t(rectangle.x0 << (15 - size.log2Width)), uint16_t(rectangle.y0 << (15 - size.log2Height)),
                      uint16_t(rectangle.x1 << (15 - size.log2Width)),
                      uint16_t(rectangle.y1 << (15 - size.log2Height))};
    return builder.addNode(tools::encodeBlendNode(blend), {background, foreground});
}

uint32_t SourceGraph::patches(bool colour, uint8_t precision, Shape2D size, const std::array<float, 4>& base,
                              const std::vector<Patch>& list) {
    // Each patch adds a uniform and a blend on top of the image so far, so later patches cover
    // earlier ones. Three patches make seven nodes; an empty list returns the base alone.
    uint32_t image = uniform(colour, precision, size, base);
    for (const Patch& p : list)
        image = clipCopy(colour, precision, size, image, uniform(colour, precision, size, p.colour), p);
    return image;
}

uint32_t SourceGraph::transformed(bool colour, uint8_t precision, Shape2D size, uint32_t input,
                                  const std::array<float, 4>& matrix, const std::array<float, 2>& offset) {
    tools::TransformNode node;
    node.head = head(precision, size);
    node.color = colour;
    node.tiling = 3;
    node.bilinear = true;
    node.input = input;
    node.matrixSelector = 1;
    node.matrix = tools::ParamValue::constantFloats({matrix[0], matrix[1], matrix[2], matrix[3]});
    node.offsetSelector = 1;
    node.offset = tools::ParamValue::constantFloats({offset[0], offset[1]});
    return builder.addNode(tools::encodeTransformNode(node), {input});
}

// The output's id is its position in outputs_, which render() uses to pair textures with shapes.
// Colour, precision and size must be those the node was made with, since they are not read from
// it.
uint32_t SourceGraph::output(uint32_t node, bool colour, uint8_t precision, Shape2D size) {
    const ImageShape shape{workingFormatOf(colour, precision), size.log2Width, size.log2Height};
    const uint32_t index = uint32_t(outputs_.size());
    builder.addOutput(index, node, hostFormatOf(shape.format), VelnorathTypeImage, 1);
    outputs_.push_back(shape);
    return index;
}

std::vector<RowImage> SourceGraph::render() const {
    std::vector<RowImage> images;
    tools::GraphBlob blob = builder.build();
    // Resource offsets are taken from the built blob, so recorded pointers are filled in here,
    // before HandleInit reads the bytes. Only this local blob changes, not the builder.
    for (const Pointer& p : pointers_) {
        blob.poke32(blob.nodeRecordOffset(p.node) + p.byteOffset, uint32_t(blob.resourceOffset(p.resource)));
    }
    VelnorathContext* context = nullptr;
    VelnorathHandle* handle = nullptr;
    if (velnorathContextInit(&context, nullptr) != VelnorathSuccess) {
        ADD_FAILURE() << "no context";
        return images;
    }
    const uint32_t count = uint32_t(outputs_.size());
    // Zeroed records let the release loop tell textures that were never delivered by their null
    // buffer.
    std::vector<VelnorathTextureRecord> textures(count);
    // Each step runs only if the one before succeeded, and a single expectation reports the chain.
    bool rendered = velnorathHandleInit(&handle, context, blob.data(), blob.size(), nullptr) == VelnorathSuccess;
    rendered = rendered && velnorathHandlePushOutputs(handle, 0, nullptr, 0, 0) == VelnorathSuccess;
    rendered = rendered && velnorathHandleStart(handle, 0) == VelnorathSuccess;
    rendered = rendered && velnorathHandleGetOutputs(handle, 0, 0, count, textures.data()) == VelnorathSuccess;
    EXPECT_TRUE(rendered) << "the graph did not render";
    for (uint32_t i = 0; rendered && i < count; ++i) {
        const ImageShape& shape = outputs_[i];
        RowImage image(shape);
        const VelnorathTextureRecord& t = textures[i];
        if (t.buffer == nullptr || t.width != shape.width() || t.height != shape.height()) {
            ADD_FAILURE() << "output " << i << " was not delivered at its size";
            rendered = false;
            // Leaves the loop instead of returning, so that the releases below still run.
            break;
        }
        std::memcpy(image.bytes().data(), t.buffer, image.bytes().size());
        // Host L16 is (v << 1) + (v >> 14) of the engine's 15-bit v.
        if (shape.format == PixelFormat::L16) {
            // Undoes that mapping by dropping the low bit: 16384 arrives as 32769 and comes back
            // as 16384, and 32767 arrives as 65535 and comes back as 32767.
            for (uint16_t& v : image.samples<uint16_t>()) v = uint16_t(v >> 1);
        }
        images.push_back(std::move(image));
    }
    // Runs after a failure too, and before the handle and context are released.
    for (VelnorathTextureRecord& t : textures) {
        if (t.buffer != nullptr) {
            EXPECT_EQ(velnorathContextTextureRelease(context, &t), VelnorathSuccess);
        }
    }
    if (handle != nullptr) {
        EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
    }
    EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
    // The caller gets an image for every output or none at all.
    if (!rendered) images.clear();
    return images;
}

}  // namespace velnorath::test
