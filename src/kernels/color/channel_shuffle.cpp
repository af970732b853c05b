#include "kernels/color/channel_shuffle.h"

#include "image/image.h"
#include "image/simd.h"

namespace velnorath {
namespace {

// 256 pixels of 4 and 16 bytes.
constexpr uint32_t kTileBytesRgba8 = 1024;
constexpr uint32_t kTileBytesRgba32f = 4096;

// What a missing input tile reads as.
alignas(16) constexpr uint8_t kZeroTile[kTileBytesRgba32f] = {};

inline const uint8_t* tileOrZero(const uint8_t* tile) noexcept { return tile != nullptr ? tile : kZeroTile; }

// The four plane slots of the output channels, once per tile.
// NOTE: a selector comes from one byte of the node's record; masking it keeps every slot inside the
// eight planes whatever the planner wrote.
inline void planeSlots(const ChannelSelectors& selectors, uint32_t slots[4]) noexcept {
    for (int k = 0; k < 4; ++k) slots[k] = selectors.plane[k] & 7;
}

// out[p].channel[k] = (s < 4 ? in0 : in1)[p].channel[s mod 4], s = slot k; 8 pixels per step as two
// groups of 4, each input group transposed into four channel vectors and the selected four
// transposed back into pixels.
void shuffleTileRgba32f(uint8_t* out, const uint8_t* in0, const uint8_t* in1, const uint32_t slots[4]) noexcept {
    F32x4 planes[8];
    for (uint32_t step = 0; step < kTileBytesRgba32f; step += 128) {
        for (uint32_t group = step; group < step + 128; group += 64) {
            transpose4x4(F32x4::load(in0 + group), F32x4::load(in0 + group + 16), F32x4::load(in0 + group + 32),
                         F32x4::load(in0 + group + 48), planes);
            transpose4x4(F32x4::load(in1 + group), F32x4::load(in1 + group + 16), F32x4::load(in1 + group + 32),
                         F32x4::load(in1 + group + 48), planes + 4);
            F32x4 pixels[4];
            transpose4x4(planes[slots[0]], planes[slots[1]], planes[slots[2]], planes[slots[3]], pixels);
            store(pixels[0], out + group);
            store(pixels[1], out + group + 16);
            store(pixels[2], out + group + 32);
            store(pixels[3], out + group + 48);
        }
    }
}

// The same for Rgba8, 16 pixels per step as byte planes.
void shuffleTileRgba8(uint8_t* out, const uint8_t* in0, const uint8_t* in1, const uint32_t slots[4]) noexcept {
    alignas(16) uint8_t planes[8][16];
    uint8_t* const planes0[4] = {planes[0], planes[1], planes[2], planes[3]};
    uint8_t* const planes1[4] = {planes[4], planes[5], planes[6], planes[7]};
    const uint8_t* const selected[4] = {planes[slots[0]], planes[slots[1]], planes[slots[2]], planes[slots[3]]};
    for (uint32_t step = 0; step < kTileBytesRgba8; step += 64) {
        deinterleaveRgba8(in0 + step, planes0);
        deinterleaveRgba8(in1 + step, planes1);
        interleaveRgba8(selected, out + step);
    }
}

}  // namespace

void shuffleChannels(KernelJob* job) {
    KernelTask* task = job->task;
    if ((job->phase & PhaseSetup) != 0) {
        ChannelShuffleSetup* setup = channelShuffleSetup(task);
        setup->selectors = taskParams<ChannelSelectors>(task);
        setup->rgba32f = (task->output->format & PixelFormatMask) == uint32_t(PixelFormat::Rgba32f) ? 1 : 0;
    }
    if ((job->phase & PhaseTile) == 0) return;
    const ChannelShuffleSetup* setup = channelShuffleSetup(task);
    uint32_t slots[4];
    planeSlots(*setup->selectors, slots);
    const uint8_t* in0 = tileOrZero(job->inputTiles[0]);
    const uint8_t* in1 = tileOrZero(job->inputTiles[1]);
    if (setup->rgba32f != 0) {
        shuffleTileRgba32f(job->outputTile, in0, in1, slots);
    } else {
        shuffleTileRgba8(job->outputTile, in0, in1, slots);
    }
}

}  // namespace velnorath
