// The scalar reference of the pattern shapes for the tests: the arithmetic of
// patternShapeWeights<shape> on one position, one SSE operation at a time in the vector form's
// operand order, so that it gives lane 0 of the four-lane form bit for bit.
#pragma once

#include <cstdint>

#include "pattern/pattern_shapes.h"

namespace velnorath::test {

// The weight of one position under the shape's constants. A shape of 17 or more gives 0.
float patternShapeWeight(uint32_t shape, const PatternShapeConstants& constants, float u, float v) noexcept;

}  // namespace velnorath::test
