#include "kernels/color/lookup_table.h"

#include <cstring>

#include "image/image.h"
#include "image/simd.h"
#include "kernels/color/table_taps.h"

namespace velnorath {

namespace {

using table_taps::floatTaps;
using table_taps::kLastEntry;
using table_taps::Taps;

constexpr uint32_t kTilePixels = 256;

// The table of the task, or null when it has no memory.
const uint8_t* tableOf(const KernelJob* job) {
    const ImageBuffer* table = job->task->inputs[2];
    return table != nullptr ? table->data : nullptr;
}

// The tile's input and table, or null after the output tile has been written as zero pixels.
const uint8_t* tileInput(KernelJob* job, uint32_t pixelBytes, const uint8_t** table) {
    *table = tableOf(job);
    const uint8_t* in = job->inputTiles[0];
    if (in == nullptr || *table == nullptr) {
        std::memset(job->outputTile, 0, kTilePixels * pixelBytes);
        return nullptr;
    }
    return in;
}

}  // namespace

void lookupTableL16(KernelJob* job) {
    if ((job->phase & PhaseTile) == 0) return;
    const uint8_t* table = nullptr;
    const uint8_t* in = tileInput(job, 2, &table);
    if (in == nullptr) return;
    const auto* entries = reinterpret_cast<const uint16_t*>(table);
    const I32x4 maxValue = I32x4::broadcast(32767);
    const I32x4 lastEntry = I32x4::broadcast(kLastEntry);
    const I32x4 one = I32x4::broadcast(1);
    const I32x4 fractionMask = I32x4::broadcast(31);
    const I32x4 thirtyTwo = I32x4::broadcast(32);
    const I32x4 rounding = I32x4::broadcast(16);
    auto map4 = [&](I32x4 v) {
        // NOTE: a sample above the 15-bit range reads as 32767, so its entry stays in the table.
        v = min(v, maxValue);
        // i = v >> 5, f = v & 31, j = min(i + 1, 1023)
        const I32x4 i = shiftRight<5>(v);
        const I32x4 f = v & fractionMask;
        const I32x4 j = min(i + one, lastEntry);
        // out = (T[i].(32 - f) + T[j].f + 16) >> 5
        const I32x4 sum = gatherU16(entries, i) * (thirtyTwo - f) + gatherU16(entries, j) * f + rounding;
        return shiftRight<5>(sum);
    };
    for (uint32_t p = 0; p < kTilePixels; p += 8) {
        const I16x8 v = I16x8::load(in + p * 2);
        // Saturated to the signed 16-bit range.
        const I16x8 out = packToI16Saturate(map4(zeroExtendLow(v)), map4(zeroExtendHigh(v)));
        store(out, job->outputTile + p * 2);
    }
}

void lookupTableL32f(KernelJob* job) {
    if ((job->phase & PhaseTile) == 0) return;
    const uint8_t* table = nullptr;
    const uint8_t* in = tileInput(job, 4, &table);
    if (in == nullptr) return;
    const auto* entries = reinterpret_cast<const float*>(table);
    const LookupTableParams* params = taskParams<LookupTableParams>(job->task);
    table_taps::sampleFloatTableTile(in, entries, params->wrap != 0, F32x4::broadcast(params->scale),
                                     F32x4::broadcast(params->offset), job->outputTile);
}

void lookupTableRgba8(KernelJob* job) {
    if ((job->phase & PhaseTile) == 0) return;
    const uint8_t* table = nullptr;
    const uint8_t* in = tileInput(job, 4, &table);
    if (in == nullptr) return;
    // Output byte k = byte k of entry (input byte k).
    uint8_t* out = job->outputTile;
    for (uint32_t b = 0; b < kTilePixels * 4; b += 4) {
        out[b + 0] = table[uint32_t(in[b + 0]) * 4 + 0];
        out[b + 1] = table[uint32_t(in[b + 1]) * 4 + 1];
        out[b + 2] = table[uint32_t(in[b + 2]) * 4 + 2];
        out[b + 3] = table[uint32_t(in[b + 3]) * 4 + 3];
    }
}

void lookupTableRgba32f(KernelJob* job) {
    if ((job->phase & PhaseTile) == 0) return;
    const uint8_t* table = nullptr;
    const uint8_t* in = tileInput(job, 16, &table);
    if (in == nullptr) return;
    const auto* entries = reinterpret_cast<const float*>(table);
    const LookupTableParams* params = taskParams<LookupTableParams>(job->task);
    const bool wrap = params->wrap != 0;
    const F32x4 scale = F32x4::broadcast(params->scale);
    const F32x4 offset = F32x4::broadcast(params->offset);
    const I32x4 channel = I32x4::laneIndex();
    // One pixel per vector: lane k is channel k, read from float k of its entries.
    for (uint32_t p = 0; p < kTilePixels; ++p) {
        const Taps taps = floatTaps(F32x4::load(in + p * 16), wrap, scale, offset);
        const F32x4 ti = gather(entries, shiftLeft<2>(taps.i) + channel);
        const F32x4 tj = gather(entries, shiftLeft<2>(taps.j) + channel);
        store((tj - ti) * taps.w + ti, job->outputTile + p * 16);
    }
}

}  // namespace velnorath
