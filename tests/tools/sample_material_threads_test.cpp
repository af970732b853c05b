// The sample material on one worker and on every worker: its scatter blends the tiles with
// "over", interpreted by one worker in program order, and every other node works per pixel or per
// tile, so the four outputs must be the same bytes.
#include <gtest/gtest.h>

#include "graph_builder/sample_graphs.h"
#include "tools/sample_material_render.h"

namespace {

using velnorath::sample_material_test::kOutputs;
using velnorath::sample_material_test::MaterialImages;
using velnorath::sample_material_test::renderMaterial;

TEST(SampleMaterialThreads, OneWorkerAndAllWorkersAgree) {
    const velnorath::tools::GraphBlob blob = velnorath::tools::materialSample();
    const MaterialImages all = renderMaterial(blob, std::nullopt);
    const MaterialImages single = renderMaterial(blob, 1);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(testing::Message() << "output " << kOutputs[i].id);
        ASSERT_FALSE(all.outputs[i].empty());
        EXPECT_TRUE(single.outputs[i] == all.outputs[i]);
    }
}

}  // namespace
