// velnorath_bench: the memory floor, every kernel family against its peer, deliveries and whole
// renders, printed as one table. --filter=REGEX picks rows by "section: name" (the floor runs
// unless --skip-floor is given); other flags go to Google Benchmark (--benchmark_min_time,
// --benchmark_repetitions, --benchmark_filter over the sides' names rowN/engine/W and rowN/peer/T).
#include "bench_table.h"

int main(int argc, char** argv) {
    using namespace velnorath::bench;
    addFloorRows();
    addKernelRows();
    addDirectionalBlurRows();
    addPatternRows();
    addImageInputRows();
    addImageSplatRows();
    addRenderRows();
    addScatterRows();
    return runRowsAndPrintTable(argc, argv);
}
