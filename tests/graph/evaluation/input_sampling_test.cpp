// The input samplers against a double-precision model on small seeded images in the micro-tiled
// layout, nearest and bilinear, integer and float, with the wrap, the edge mix and the engine's
// floor for negative whole coordinates pinned.
#include "graph/evaluation/input_sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace velnorath {
namespace {

struct TestImage {
    uint32_t log2Width, log2Height;
    bool color, isFloat;
    std::vector<uint8_t> bytes;
    InputImageBlock block{};

    uint32_t width() const { return 1u << log2Width; }
    uint32_t height() const { return 1u << log2Height; }
    uint32_t channels() const { return color ? 4 : 1; }
    uint32_t sampleBytes() const { return isFloat ? 4 : color ? 1 : 2; }
    // The element of (x, y) in 4 x 16 strips, tiles of 16 rows one after the other.
    uint64_t element(uint32_t x, uint32_t y) const {
        return uint64_t((x / 4) * 64 + (y % 16) * 4 + x % 4) + uint64_t(y / 16) * 16 * width();
    }
    // Channel k of (x, y) as the sampler scales it, in double.
    double value(uint32_t x, uint32_t y, uint32_t k) const {
        const uint64_t at = (element(x, y) * channels() + k) * sampleBytes();
        if (isFloat) {
            float v;
            std::memcpy(&v, &bytes[at], 4);
            return v;
        }
        if (color) return bytes[at] / 255.0;
        uint16_t s;
        std::memcpy(&s, &bytes[at], 2);
        return s / 32767.0;
    }
};

TestImage makeImage(uint32_t log2Width, uint32_t log2Height, bool color, bool isFloat, uint32_t seed) {
    TestImage image{log2Width, log2Height, color, isFloat, {}};
    const uint64_t samples = uint64_t(image.width()) * image.height() * image.channels();
    image.bytes.resize(samples * image.sampleBytes());
    std::mt19937 random(seed);
    for (uint64_t i = 0; i < samples; ++i) {
        if (isFloat) {
            const float v = std::uniform_real_distribution<float>(-2.0f, 2.0f)(random);
            std::memcpy(&image.bytes[4 * i], &v, 4);
        } else if (color) {
            image.bytes[i] = uint8_t(random());
        } else {
            const uint16_t s = uint16_t(random() % 32768);
            std::memcpy(&image.bytes[2 * i], &s, 2);
        }
    }
    InputImageBlock& b = image.block;
    b.data = image.bytes.data();
    b.width = float(image.width());
    b.height = float(image.height());
    b.isFloat = isFloat ? 1 : 0;
    b.widthMask = b.widthMaskCopy = image.width() - 1;
    b.heightMask = b.heightMaskCopy = image.height() - 1;
    b.log2Width = log2Width;
    return image;
}

// Truncation toward zero, minus 1 for a negative value; then the image repeats.
int64_t modelFloor(double t) { return t < 0 ? int64_t(std::trunc(t)) - 1 : int64_t(std::trunc(t)); }
uint32_t wrap(int64_t i, uint32_t size) { return uint32_t(i & int64_t(size - 1)); }

double modelSample(const TestImage& image, double u, double v, bool bilinear, uint32_t k) {
    const double x = u * image.width();
    const double y = v * image.height();
    if (!bilinear) return image.value(wrap(modelFloor(x), image.width()), wrap(modelFloor(y), image.height()), k);
    const int64_t x0 = modelFloor(x - 0.5);
    const int64_t y0 = modelFloor(y - 0.5);
    const double fx = x - 0.5 - double(x0);
    const double fy = y - 0.5 - double(y0);
    auto at = [&](int64_t px, int64_t py) { return image.value(wrap(px, image.width()), wrap(py, image.height()), k); };
    const double top = (1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0);
    const double bottom = (1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1);
    return top * (1 - fy) + bottom * fy;
}

std::vector<float> sample(const TestImage& image, float u, float v, bool bilinear) {
    float inOut[4] = {u, v, -1.0f, -1.0f};
    const uint32_t flags = bilinear ? kSampleBilinear : 0;
    if (image.color) {
        sampleColor(inOut, &image.block, flags);
        return {inOut[0], inOut[1], inOut[2], inOut[3]};
    }
    sampleGray(inOut, &image.block, flags);
    EXPECT_EQ(std::memcmp(&inOut[1], &v, 4), 0) << "the gray sampler writes only its sample";
    return {inOut[0]};
}

TEST(InputSampling, NearestAndBilinearFollowTheModel) {
    const struct {
        uint32_t log2Width, log2Height;
        bool color, isFloat;
    } images[] = {{4, 5, true, false}, {5, 4, true, true}, {4, 6, false, false}, {6, 4, false, true}};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-2.5f, 2.5f);
    for (const auto& shape : images) {
        const TestImage image = makeImage(shape.log2Width, shape.log2Height, shape.color, shape.isFloat, 11);
        SCOPED_TRACE(testing::Message() << image.width() << "x" << image.height() << (shape.color ? " colour" : " gray")
                                        << (shape.isFloat ? " float" : " integer"));
        std::vector<std::pair<float, float>> points = {{0, 0}, {1, 1}, {0.5f, 0.25f}, {-1, -2}, {0.999999f, 0}};
        for (int i = 0; i < 400; ++i) points.emplace_back(coordinate(random), coordinate(random));
        for (bool bilinear : {false, true}) {
            for (const auto& [u, v] : points) {
                const std::vector<float> got = sample(image, u, v, bilinear);
                for (uint32_t k = 0; k < image.channels(); ++k) {
                    const double expected = modelSample(image, u, v, bilinear, k);
                    // Bilinear in f32: x - 0.5 rounds to the ulp of coordinates up to 64 (4e-6),
                    // which the weights carry over the value range of 4.
                    ASSERT_NEAR(got[k], expected, bilinear ? 2e-5 : 1e-6)
                        << (bilinear ? "bilinear" : "nearest") << " at (" << u << ", " << v << ") channel " << k;
                }
            }
        }
    }
}

TEST(InputSampling, WrapEdgeMixAndNegativeWholeCoordinates) {
    const TestImage gray = makeImage(4, 4, false, true, 3);  // 16 x 16 floats: values read exactly
    auto pixel = [&](uint32_t x, uint32_t y) { return float(gray.value(x, y, 0)); };
    const float row = 2.5f / 16;  // the centre of row 2: no vertical mix
    // u = 1 with nearest sampling is column 0 again.
    EXPECT_EQ(sample(gray, 1.0f, row, false)[0], pixel(0, 2));
    // Bilinear at u = 0 mixes the last and the first column equally.
    EXPECT_EQ(sample(gray, 0.0f, row, true)[0], 0.5f * pixel(15, 2) + 0.5f * pixel(0, 2));
    // A negative whole coordinate lands one below itself: x = -1 reads column -2 (14), x = -3
    // column -4 (12), while -0.5 reads -1 (15) as a floor would.
    EXPECT_EQ(sample(gray, -1.0f / 16, row, false)[0], pixel(14, 2));
    EXPECT_EQ(sample(gray, -3.0f / 16, row, false)[0], pixel(12, 2));
    EXPECT_EQ(sample(gray, -0.5f / 16, row, false)[0], pixel(15, 2));
    EXPECT_EQ(sample(gray, 0.25f, -1.0f / 16, false)[0], pixel(4, 14));
    // Out-of-range and NaN coordinates still read inside the image (the sanitizers watch).
    for (float u : {1e30f, -1e30f, std::nanf("")}) {
        EXPECT_TRUE(std::isfinite(sample(gray, u, u, false)[0]));
        sample(gray, u, u, true);
    }
}

}  // namespace
}  // namespace velnorath
