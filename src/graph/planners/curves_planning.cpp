#include "graph/planners/curves_planning.h"

#include <algorithm>
#include <cstring>

#include "graph/decoders/node_params.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "graph/planners/lookup_tables.h"
#include "image/image.h"
#include "image/simd_math.h"
#include "kernels/color/lookup_table_params.h"
#include "kernels/resample/tile_format_kernels.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

constexpr uint32_t kTableLog2 = 10;       // 1024 entries
constexpr uint32_t kByteTableLog2 = 8;    // 256 entries for Rgba8 lookups
constexpr uint32_t kPictureLog2Rows = 4;  // the curve picture repeats its row 16 times

uint32_t curveTableKind(uint32_t format) {
    const bool color = format == uint32_t(PixelFormat::Rgba8) || format == uint32_t(PixelFormat::Rgba32f);
    const bool isFloat = format == uint32_t(PixelFormat::L32f) || format == uint32_t(PixelFormat::Rgba32f);
    return color ? (isFloat ? LutRgba32f : LutRgba8) : (isFloat ? LutL32f : LutL16);
}

// The table image of 2^log2Entries x 1 pixels in the node's format, filled at once. Null without a
// record; without pixel memory it stays empty (a lookup then writes zero pixels).
ImageBuffer* curveTable(Handle* handle, const NodeParams* p, uint32_t format, uint32_t log2Entries) {
    ImageBuffer* table = newClearedImage(handle, log2Entries, 0, format);
    if (imageHasData(table)) buildChannelCurveLuts(p, table->data, 1u << log2Entries, curveTableKind(format));
    return table;
}

// Into the kernel's value range: a 16-bit table to 15 bits, and the float table of a 16-bit
// colour node clamped to [0, 1].
void adjustTable(ImageBuffer* table, uint32_t format, uint32_t precision) {
    if (!imageHasData(table)) return;
    const uint64_t bytes = imageByteSize(table);
    if (format == uint32_t(PixelFormat::L16)) {
        auto* entries = reinterpret_cast<uint16_t*>(table->data);
        for (uint64_t i = 0; i < bytes / 2; ++i) entries[i] = uint16_t(entries[i] >> 1);
    } else if (format == uint32_t(PixelFormat::Rgba32f) && precision == 1) {
        auto* entries = reinterpret_cast<float*>(table->data);
        for (uint64_t i = 0; i < bytes / 4; ++i) entries[i] = clamp01(entries[i]);
    }
}

// curveFlag: the table as an image. Its row is copied into 16 rows of a host-layout image, imported
// into the engine's layout and brought to the node's size.
// NOTE: every format's picture is 1024 entries wide, so that one table row is exactly one picture
// row; an Rgba8 picture therefore samples its curves 1024 times instead of the lookup's 256.
ImageBuffer* planCurvePicture(Handle* handle, const NodeParams* p, ImageBuffer* out) {
    const uint32_t format = out->format;
    ImageBuffer* table = curveTable(handle, p, format, kTableLog2);
    ImageBuffer* rows = newClearedImage(handle, kTableLog2, kPictureLog2Rows, format | HostLayoutFlag);
    if (imageHasData(table) && imageHasData(rows)) {
        const uint64_t rowBytes = imageByteSize(table);
        for (uint32_t y = 0; y < (1u << kPictureLog2Rows); ++y) {
            std::memcpy(rows->data + y * rowBytes, table->data, rowBytes);
        }
    }
    ImageBuffer* result = nullptr;
    ImageBuffer* picture = newImage(handle, kTableLog2, kPictureLog2Rows, format);
    if (picture != nullptr && rows != nullptr) {
        queueKernelTask(handle, variantForFormat(kOpImportLinear, format), picture, rows);
        result = convertImage(handle, picture, format, out->log2Width, out->log2Height);
    }
    dropImage(handle, picture);
    dropImage(handle, rows);
    dropImage(handle, table);
    if (result == nullptr) return out;  // no record for the picture: the node image stays unwritten
    dropImage(handle, out);
    return result;
}

}  // namespace

ImageBuffer* planCurves(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const CurvesFields& f = p.curves;
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    if (out == nullptr) return nullptr;
    const uint32_t format = out->format;
    if (f.curveFlag != 0) return planCurvePicture(handle, &p, out);

    ImageBuffer* in = fetchInputImage(handle, e, 0);
    const uint32_t log2Entries = format == uint32_t(PixelFormat::Rgba8) ? kByteTableLog2 : kTableLog2;
    ImageBuffer* table = curveTable(handle, &p, format, log2Entries);
    if (table != nullptr) {
        adjustTable(table, format, nodePrecision(&p.head));
        // The table is complete before the task is submitted; no kernel reads it earlier.
        KernelTask* task = newKernelTask(handle, variantForFormat(kOpLookupTable, format), out, in, nullptr, table);
        if (task != nullptr) {
            const float n = float(1u << log2Entries);
            LookupTableParams* params = taskParams<LookupTableParams>(task);
            params->wrap = f.wrap;
            params->scale = 1.0f - 1.0f / n;
            params->offset = 0.5f / n;
            submitKernelTask(handle, task);
        }
    }
    dropImage(handle, in);
    dropImage(handle, table);
    return out;
}

}  // namespace velnorath
