// The list of every family's registration table. It sits above the kernels, codecs and pattern
// renderers whose tables it calls, so that the runtime's registry depends on none of them.
#pragma once

namespace velnorath {

// Fills every family table once per process; later calls return at once. Context initialisation
// calls it (prepareEngineProcess) before it builds a context, so the tables are complete before
// any context renders.
void registerAllKernels();

}  // namespace velnorath
