// Channel shuffle (op family 0x0e): an RGBA image whose four channels are each copied from one of
// the eight channels of two RGBA inputs of the same size and format. Purely per pixel and bit
// exact: no neighbourhood, no arithmetic on the values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

inline constexpr uint16_t kOpShuffleChannels = 0x0e00;

// The family's parameter record, written by the planner at the start of the parameter area: the
// plane feeding output channel R, G, B and A. Planes 0-3 are R, G, B, A of input 0, planes 4-7
// those of input 1. Channel k is byte k of an Rgba8 pixel and float k of an Rgba32f pixel.
struct ChannelSelectors {
    uint32_t plane[4];
};
static_assert(sizeof(ChannelSelectors) == 16, "four u32 words");

// The private values the set-up phase stores after the record; tile calls only read them.
struct ChannelShuffleSetup {
    const ChannelSelectors* selectors;
    uint32_t rgba32f;  // 1: the output's format is Rgba32f (the float variant), 0: Rgba8
};
static_assert(sizeof(ChannelSelectors) + sizeof(ChannelShuffleSetup) <= kKernelParameterAreaSize,
              "the set-up values follow the family's record inside the task's parameter area");

inline ChannelShuffleSetup* channelShuffleSetup(KernelTask* task) {
    return reinterpret_cast<ChannelShuffleSetup*>(task->parameters + sizeof(ChannelSelectors));
}
inline const ChannelShuffleSetup* channelShuffleSetup(const KernelTask* task) {
    return reinterpret_cast<const ChannelShuffleSetup*>(task->parameters + sizeof(ChannelSelectors));
}

// The KernelFn of op 0x0e00. Phase bit 1 stores the set-up values; phase bit 4 shuffles the job's
// tile from the same tile of inputs 0 and 1; phase bit 2 does nothing. Only the low three bits of
// each selector are used, so no value can name a plane outside the eight. An input tile without
// pixel memory (a null tile pointer) reads as zero planes.
void shuffleChannels(KernelJob* job);

}  // namespace velnorath
