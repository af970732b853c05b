// The decoded parameters of one node for one evaluation: the head every kind shares, then the
// kind's own fields. Each kind's fields and decoder live in graph/decoders/<kind>_node.h.
#pragma once

#include "graph/decoders/node_record.h"

#include "graph/decoders/axis_lookup_node.h"
#include "graph/decoders/blend_node.h"
#include "graph/decoders/blur_node.h"
#include "graph/decoders/channel_shuffle_node.h"
#include "graph/decoders/curves_node.h"
#include "graph/decoders/directional_blur_node.h"
#include "graph/decoders/directional_warp_node.h"
#include "graph/decoders/distance_node.h"
#include "graph/decoders/emboss_node.h"
#include "graph/decoders/gradient_aligned_blur_node.h"
#include "graph/decoders/gradient_map_node.h"
#include "graph/decoders/grayscale_node.h"
#include "graph/decoders/height_warp_node.h"
#include "graph/decoders/hsl_node.h"
#include "graph/decoders/image_input_node.h"
#include "graph/decoders/levels_node.h"
#include "graph/decoders/normal_map_node.h"
#include "graph/decoders/parameter_program_node.h"
#include "graph/decoders/pattern_scatter_node.h"
#include "graph/decoders/shape_node.h"
#include "graph/decoders/sharpen_node.h"
#include "graph/decoders/text_node.h"
#include "graph/decoders/transform_node.h"
#include "graph/decoders/uniform_color_node.h"

namespace velnorath {

// head.kind tells which union member is in use, and reading another one would reinterpret its
// bytes. decodeNode zeroes the whole block first, so a pointer the decoder leaves alone stays
// null; decodeImageInputNode relies on this when it tests resource after the size tail.
struct NodeParams {
    // Kept outside the union so that decodeNodeHead and readNodeSizeHeader can fill it for any
    // kind without touching that kind's fields.
    NodeParamHeader head;
    // The members overlap and are cleared with memset, so a field type that needs a constructor or
    // owns memory does not fit here. Pointers such as gradientMap.keys refer into the graph blob
    // and are valid only as long as it is. A new kind also needs its entry at the same index in
    // kNodeDecoders and kLayouts.
    union {
        GradientMapFields gradientMap;                  // kinds 0/1
        BlendFields blend;                              // kinds 2/3
        TransformFields transform;                      // kinds 4/5
        GrayscaleFields grayscale;                      // kinds 6
        ChannelShuffleFields channelShuffle;            // kinds 7
        // validateNodeRecords reads this member again after the decode, for the listed nodes and
        // the program.
        PatternScatterFields patternScatter;            // kinds 8/9
        ShapeFields shape;                              // kinds 10/11
        UniformColorFields uniformColor;                // kinds 12/13
        HeightWarpFields heightWarp;                    // kinds 14/15
        EmbossFields emboss;                            // kinds 16/17
        GradientAlignedBlurFields gradientAlignedBlur;  // kinds 18/19
        BlurFields blur;                                // kinds 20/21
        DirectionalBlurFields directionalBlur;          // kinds 22/23
        DirectionalWarpFields directionalWarp;          // kinds 24/25
        SharpenFields sharpen;                          // kinds 26/27
        HslFields hsl;                                  // kinds 29
        LevelsFields levels;                            // kinds 30/31
        ImageInputFields imageInput;                    // kinds 32/33
        TextFields text;                                // kinds 34/35
        NormalMapFields normalMap;                      // kinds 37
        AxisLookupFields axisLookup;                    // kinds 38/39
        // inputs and inputCount are checked against the node's predecessors by checkListedNodes.
        ParameterProgramFields parameterProgram;        // kinds 40/41
        DistanceFields distance;                        // kinds 42/43
        CurvesFields curves;                            // kinds 44/45
    };
};

}  // namespace velnorath
