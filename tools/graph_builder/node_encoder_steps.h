// Steps the node encoders share: the writer started with the head fields, the size tail, a switch,
// the skipped pair, the warp kinds' common prefix and the gray/colour kind pair. Private to the two
// node_encoders_*.cpp files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_record_writer.h"

namespace velnorath::tools {

// A writer for the kind with the head fields that precede the fixed fields.
inline NodeRecordWriter startRecord(uint8_t kind, const NodeHeadValues& head) {
    NodeRecordWriter w(kind);
    w.setSize(head.log2Width, head.log2Height).setInline(head.inlineNode).setPrecision(head.precision);
    if (kindFields(kind)->kindBits) {
        w.setKindBits(head.kindBits);
    }
    return w;
}

inline void sizeTail(NodeRecordWriter& w, const NodeHeadValues& head) {
    w.sizeTail(head.dynamicSize, head.headerWords);
}

// A switch: a stored value in its bits, or Dynamic with its entry in the record.
inline void writeSwitch(NodeRecordWriter& w, BitPosition at, const SwitchValue& value) {
    if (value.entry) {
        w.dynamicSwitch(at, *value.entry);
    } else {
        w.switchParam(at, value.stored);
    }
}

// The 8 bytes skipped when their flag is set.
inline void writeSkipPair(NodeRecordWriter& w, const std::optional<std::array<uint32_t, 2>>& pair) {
    if (pair) {
        w.append32((*pair)[0]).append32((*pair)[1]);
    }
}

// The fields the two-input warp kinds (14/15, 16/17, 24/25) lay out alike: the tiling, the skip flag,
// the two inputs at +8 and +12, the size tail, the size factor and the skipped pair.
inline void warpPrefix(NodeRecordWriter& w, const FilterNode& node, uint32_t secondInput, const ParamValue& sizeFactor,
                       const std::optional<std::array<uint32_t, 2>>& skipPair) {
    w.setBits({2, 0}, 2, node.tiling).setBits({3, 6}, 1, skipPair.has_value());
    w.put32(8, node.input).put32(12, secondInput);
    sizeTail(w, node.head);
    w.param({3, 4}, sizeFactor);
    writeSkipPair(w, skipPair);
}

// The kind of a gray/colour pair: the gray kind, or the one after it for colour.
inline uint8_t pairKind(uint8_t grayKind, bool color) { return uint8_t(grayKind + (color ? 1 : 0)); }

}  // namespace velnorath::tools
