// Kind 7: the two inputs and the source channel of each output channel.
#include "graph/decoders/channel_shuffle_node.h"

#include "graph/decoders/node_params.h"

namespace velnorath {

bool decodeChannelShuffleNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    ChannelShuffleFields* f = &p->channelShuffle;
    for (int k = 0; k < 4; ++k) {
        f->channelSource[k] = record[4 + k] & 7;
    }
    f->inputA = loadU32(record + 8);
    f->inputB = loadU32(record + 12);
    if (!isNodeIndex(c, f->inputA) || !isNodeIndex(c, f->inputB)) {
        return false;
    }
    readNodeSizeHeader(c, &head->cursor, head->dynamicSize, &p->head);
    return !head->cursor.failed;
}

}  // namespace velnorath
