// The cases of a warp kernel whose source its output's tiled addressing cannot read (another
// format, plain rows, or less than one 4 x 16 strip along an axis): every path gives zero tiles,
// the walk of whole rectangles included. A path that read the source anyway would go past its end,
// one that skipped its tiles would leave canaries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath::test {

struct UnreadableSource {
    PixelFormat output;  // on a 64 x 32 output
    ImageShape source;
};

// The requests of one case, their images drawn with seeds from `seed` on.
using UnreadableSourceRequests = std::function<std::vector<KernelRequest>(const UnreadableSource& c, uint32_t& seed)>;

inline void expectZeroTilesFromUnreadableSources(std::span<const UnreadableSource> cases, uint32_t seed,
                                                 const UnreadableSourceRequests& requests) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const UnreadableSource& c : cases) {
        SCOPED_TRACE(testing::Message() << "output format " << uint32_t(c.output) << ", source format "
                                        << uint32_t(c.source.format) << ", " << c.source.width() << " x "
                                        << c.source.height());
        for (const KernelRequest& request : requests(c, seed)) {
            bench.expectSameOnAllPaths(request, RowImage(request.output));
        }
    }
}

}  // namespace velnorath::test
