// Kinds 32/33, image input: an embedded resource, or an image the host supplies through the
// parameter values, with a fallback colour.
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

// sourceFormat values of an embedded resource.
inline constexpr uint32_t kImageSourceRawPixels = 0;
inline constexpr uint32_t kImageSourceJpeg = 4;
// The resource index that names no resource.
inline constexpr uint32_t kNoResource = 0xFFFFFFFF;

struct ImageInputFields {
    uint32_t sourceFormat;
    uint32_t streamCount;      // 2: the JPEG resource holds two streams
    uint32_t fromValues;       // 1: the host's image through the parameter values
    const uint8_t* resource;   // the embedded resource, or null
    const uint8_t* hostImage;  // the InputImageRecord pointer stored in the values, when fromValues
    uint32_t valueWord;        // the ParameterValues word of that pointer, when fromValues
    float fallbackColor[4];
};

bool decodeImageInputNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
