#include "codecs/bc/bc_linear_encode.h"

#include "codecs/bc/bc_blocks.h"
#include "codecs/bc/bc_strip_encode.h"

namespace velnorath {

// Each is the strip encoders' range form fixed to one kind word, from plain rows.
void encodeBc1Linear(KernelJob* job) { encodeBlockTiles(job, BlockKindBc1 | BlockKindRowOrder); }
void encodeBc1AlphaLinear(KernelJob* job) { encodeBlockTiles(job, BlockKindOneBitAlpha | BlockKindRowOrder); }
void encodeBc2Linear(KernelJob* job) { encodeBlockTiles(job, BlockKindBc2 | BlockKindRowOrder); }
void encodeBc3Linear(KernelJob* job) { encodeBlockTiles(job, BlockKindBc3 | BlockKindRowOrder); }
void encodeBc4Linear(KernelJob* job) { encodeBlockTiles(job, BlockKindBc4 | BlockKindRowOrder); }
void encodeBc5Linear(KernelJob* job) { encodeBlockTiles(job, BlockKindBc5 | BlockKindRowOrder); }

}  // namespace velnorath
