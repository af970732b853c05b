// Compiles every kernel family's parameter header, so that their layout checks run, and places each
// record in a task's parameter area.
#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>

#include "codecs/jpeg_params.h"
#include "kernels/blend/blend_params.h"
#include "kernels/color/gradient_map_params.h"
#include "kernels/color/grayscale_params.h"
#include "kernels/color/hsl_params.h"
#include "kernels/color/levels_params.h"
#include "kernels/color/lookup_table_params.h"
#include "kernels/color/normal_map_params.h"
#include "kernels/filter/blur_params.h"
#include "kernels/filter/distance_params.h"
#include "kernels/filter/emboss_params.h"
#include "kernels/filter/sharpen_params.h"
#include "kernels/resample/resample_params.h"
#include "kernels/warp/warp_params.h"
#include "pattern/shape_fill_params.h"
#include "pattern/splat_params.h"
#include "pattern/text_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {
namespace {

// A zeroed record written through taskParams lands at the start of the area and nothing past it.
template <typename Params>
void expectZeroedRecordInTask() {
    KernelTask task;
    std::memset(task.parameters, 0xa5, sizeof(task.parameters));
    *taskParams<Params>(&task) = Params{};
    EXPECT_EQ(task.parameters[0], 0) << typeid(Params).name();
    EXPECT_EQ(task.parameters[sizeof(Params)], 0xa5) << typeid(Params).name();
}

template <typename... Params>
void expectAllZeroedRecordsInTask() {
    (expectZeroedRecordInTask<Params>(), ...);
}

TEST(KernelParamsHeaders, ZeroedRecordsFillOnlyTheirOwnBytes) {
    expectAllZeroedRecordsInTask<
        ResampleParams, BlendParams, BlurParams, SlantedBlurParams, SharpenParams, SharpenParamsRgba8, EmbossParamsL16,
        EmbossParamsL32f, EmbossParamsRgba8, EmbossParamsRgba32f, DistanceParams, GradientMapParams,
        GrayscaleParamsRgba8, GrayscaleParamsRgba32f, HslParamsRgba8, HslParamsRgba32f, NormalMapParams,
        LookupTableParams, HeightWarpParams, DirectionalWarpParams, GradientAlignedBlurParams, ShearParams,
        ShearUnitParams, AxisLookupParams, SplatParams, ShapeFillParams, TextCompositeParams, JpegDecodeParams>();

    // The records that travel in a scratch image, or outside any task.
    AffineMatrix8 matrix{};
    LevelsParams levels{};
    TextDrawParams draw{};
    EXPECT_EQ(matrix.ty, 0.0f);
    EXPECT_EQ(levels.clampOutput, 0u);
    EXPECT_EQ(draw.coverage, nullptr);
}

TEST(KernelParamsHeaders, OpCodeHelpersFollowTheVariantRule) {
    EXPECT_EQ(blendOpCode(BlendOp::Multiply, 0), 0x0b0c);
    EXPECT_EQ(blendOpCode(BlendOp::SoftLight, 3), 0x0b2f);
    EXPECT_EQ(blendOpCode(BlendOp::PremultipliedOver, 3), 0x0b33);
}

}  // namespace
}  // namespace velnorath
