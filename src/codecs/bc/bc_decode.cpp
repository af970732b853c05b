#include "codecs/bc/bc_decode.h"

#include "codecs/bc/bc_blocks.h"
#include "codecs/bc/bc_strip_decode.h"

namespace velnorath {

// Each kernel is the strip decoders' range form fixed to one kind, into the tiled layout.
void decodeBc1(KernelJob* job) { decodeBlockTiles(job, BlockKindBc1); }
void decodeBc2(KernelJob* job) { decodeBlockTiles(job, BlockKindBc2); }
void decodeBc3(KernelJob* job) { decodeBlockTiles(job, BlockKindBc3); }
void decodeBc4(KernelJob* job) { decodeBlockTiles(job, BlockKindBc4); }
void decodeBc5(KernelJob* job) { decodeBlockTiles(job, BlockKindBc5); }

}  // namespace velnorath
