// Kind 7, channel shuffle: each output channel taken from a channel of one of two inputs.
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

struct ChannelShuffleFields {
    uint64_t inputA;           // slot 0
    uint64_t inputB;           // slot 1
    uint8_t channelSource[4];  // per output channel R, G, B, A, 0-7
};

bool decodeChannelShuffleNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
