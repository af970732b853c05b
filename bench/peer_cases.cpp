/*
 * Makes the timed bodies that set the engine's rows beside memcpy, squish and OpenCV. Each factory
 * captures its parameters by value and returns a callable; the inputs are built only when that
 * callable runs, ahead of its timed loop, so neither their allocation nor their random filling is
 * measured. Random data comes from fixed seeds, so repeated runs time the same work. The OpenCV
 * bodies hold a PeerSetting while they loop, because the thread count and code path are global to
 * that library. In a build without squish or OpenCV the same factories exist but return an empty
 * PeerSide.
 */
#include "peer_cases.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "parallel_runner.h"

#if VELNORATH_BENCH_SQUISH
#include <omp.h>
#include <squish.h>
#endif
#if VELNORATH_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace velnorath::bench {

// Both buffers are written before the loop, since new leaves them uninitialised and the first
// touch of their pages would otherwise be timed. The third argument is ignored: memcpy has no
// slower code path to select.
PeerSide peerMemcpy(uint64_t bytes) {
    return [bytes](benchmark::State& state, uint32_t threads, bool) {
        std::unique_ptr<uint8_t[]> from(new uint8_t[bytes]), to(new uint8_t[bytes]);
        std::memset(from.get(), 1, bytes);
        std::memset(to.get(), 2, bytes);
        for (auto _ : state) {
            ParallelRunner::instance().run(threads, [&](uint32_t index, uint32_t count) {
                uint64_t begin = 0, end = 0;
                // Parts are multiples of 4096 bytes and do not overlap, so the threads write to
                // the one output without locking. For 67108864 bytes on 4 threads, each copies
                // 16777216.
                partOf(bytes, 4096, index, count, &begin, &end);
                std::memcpy(to.get() + begin, from.get() + begin, end - begin);
            });
        }
        benchmark::DoNotOptimize(to.get());
    };
}

#if VELNORATH_BENCH_SQUISH
// Here kind counts from 1: 1, 2 and 3 are Dxt1, Dxt3 and Dxt5, 4 is Bc4 and 5 is Bc5. It indexes
// the array without a check, so a caller must stay within 1 to 5.
PeerSide peerSquishCompress(uint32_t log2Size, int kind) {
    const int kinds[] = {squish::kDxt1, squish::kDxt3, squish::kDxt5, squish::kBc4, squish::kBc5};
    const int flags = squish::kColourRangeFit | kinds[kind - 1];
    return [log2Size, flags, kind](benchmark::State& state, uint32_t threads, bool) {
        const uint64_t side = uint64_t(1) << log2Size;
        std::vector<uint32_t> rgba(side * side);
        std::mt19937 random(1);
        for (uint32_t& word : rgba) word = uint32_t(random());
        // A block covers 4 x 4 pixels and takes 8 bytes in kinds 1 and 4, 16 in the others. A side
        // of 1024 in kind 1 needs 1048576 * 8 / 16 = 524288 bytes.
        std::vector<uint8_t> blocks(side * side * (kind == 1 || kind == 4 ? 8 : 16) / 16);
        // CompressImage takes no thread count, so it is passed through OpenMP's own setting, and
        // set anew on every run.
        omp_set_num_threads(int(threads));
        for (auto _ : state) {
            squish::CompressImage(reinterpret_cast<const squish::u8*>(rgba.data()), int(side), int(side), blocks.data(),
                                  flags);
        }
        benchmark::DoNotOptimize(blocks.data());
    };
}
#else
PeerSide peerSquishCompress(uint32_t, int) { return {}; }
#endif

#if VELNORATH_BENCH_OPENCV
namespace {

// The sample layout OpenCV needs for an engine format. A format without a case of its own is
// treated as one 8-bit channel.
int matType(PixelFormat format) {
    switch (format) {
        case PixelFormat::L16:
            return CV_16UC1;
        case PixelFormat::L32f:
            return CV_32FC1;
        case PixelFormat::Rgba8:
            return CV_8UC4;
        case PixelFormat::Rgba32f:
            return CV_32FC4;
        default:
            return CV_8UC1;
    }
}

// The same format, size and seed give the same image. Callers that need two unrelated images
// therefore pass different seeds, such as 1 for the source and 2 for the foreground or height.
cv::Mat randomMat(PixelFormat format, uint32_t log2Size, uint64_t seed) {
    const int side = 1 << log2Size;
    cv::Mat mat(side, side, matType(format));
    cv::RNG rng(seed);
    if (format == PixelFormat::L32f || format == PixelFormat::Rgba32f) {
        rng.fill(mat, cv::RNG::UNIFORM, 0.0, 1.0);
    } else if (format == PixelFormat::L16) {
        // The upper bound of a uniform integer fill is excluded, so L16 samples run from 0 to
        // 32767. That matches the 32767 taken as full scale for L16 in the blend, emboss and
        // normal map peers.
        rng.fill(mat, cv::RNG::UNIFORM, 0, 32768);
    } else {
        rng.fill(mat, cv::RNG::UNIFORM, 0, 256);
    }
    return mat;
}

// The peer's thread count and code path for the run, restored afterwards.
class PeerSetting {
public:
    // Both settings are process-wide in OpenCV, so two of these objects must not overlap in time:
    // the end of one would undo the other.
    PeerSetting(uint32_t threads, bool optimized) {
        cv::setNumThreads(int(threads));
        cv::setUseOptimized(optimized);
    }
    // Goes back to OpenCV's defaults rather than to values saved by the constructor; a negative
    // thread count asks for the default number.
    ~PeerSetting() {
        cv::setNumThreads(-1);
        cv::setUseOptimized(true);
    }
};

}  // namespace

PeerSide peerResize(PixelFormat format, uint32_t log2Source, uint32_t log2Target, bool area) {
    return [=](benchmark::State& state, uint32_t threads, bool optimized) {
        const cv::Mat source = randomMat(format, log2Source, 1);
        // Left empty here: the first resize allocates it, and later iterations reuse the memory
        // because size and type do not change.
        cv::Mat target;
        const int side = 1 << log2Target;
        PeerSetting setting(threads, optimized);
        for (auto _ : state)
            cv::resize(source, target, cv::Size(side, side), 0, 0, area ? cv::INTER_AREA : cv::INTER_LINEAR);
        benchmark::DoNotOptimize(target.data);
    };
}

// Each level is averaged from the one above it, not from the source, down to a side of 16. With
// log2Size 10 the sides are 512, 256, 128, 64, 32 and 16; with log2Size 4 or less the loop does
// nothing.
PeerSide peerMipChain(PixelFormat format, uint32_t log2Size) {
    return [=](benchmark::State& state, uint32_t threads, bool optimized) {
        const cv::Mat source = randomMat(format, log2Size, 1);
        // Indexed by the log2 of a level's side, so the lowest entries stay empty. The vector is
        // never resized, which keeps the pointer to the previous level valid, and the images keep
        // their memory between iterations.
        std::vector<cv::Mat> levels(log2Size);
        PeerSetting setting(threads, optimized);
        for (auto _ : state) {
            const cv::Mat* previous = &source;
            for (uint32_t l = log2Size; l > 4; --l) {
                const int side = 1 << (l - 1);
                cv::resize(*previous, levels[l - 1], cv::Size(side, side), 0, 0, cv::INTER_AREA);
                previous = &levels[l - 1];
            }
        }
    };
}

PeerSide peerWarpAffine(PixelFormat format, uint32_t log2Size, float degrees, float scale) {
    return [=](benchmark::State& state, uint32_t threads, bool optimized) {
        const cv::Mat source = randomMat(format, log2Size, 1);
        const float side = float(1 << log2Size);
        const double turn = degrees * 3.14159265358979 / 180.0;
        // Output (x, y) reads source centre + scale R (x - centre, y - centre).
        const double a = scale * std::cos(turn), b = scale * std::sin(turn);
        const double c = side / 2.0;
        // Row by row this is x' = a x + b y + (c - a c - b c) and y' = -b x + a y + (c + b c - a
        // c), which leaves the centre fixed. With 0 degrees, scale 2 and side 1024, x' = 2 x -
        // 512: 512 reads 512, and 0 reads -512, which the border mode wraps.
        cv::Mat map = (cv::Mat_<double>(2, 3) << a, b, c - a * c - b * c, -b, a, c + b * c - a * c);
        cv::Mat target;
        PeerSetting setting(threads, optimized);
        for (auto _ : state) {
            // The matrix already maps output to source. Without WARP_INVERSE_MAP, OpenCV would
            // take it as source to output and invert it first.
            cv::warpAffine(source, target, map, source.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                           cv::BORDER_WRAP);
        }
        benchmark::DoNotOptimize(target.data);
    };
}

PeerSide peerBlend(PixelFormat format, uint32_t log2Size, PeerBlend op) {
    return [=](benchmark::State& state, uint32_t threads, bool optimized) {
        const cv::Mat background = randomMat(format, log2Size, 1);
        const cv::Mat foreground = randomMat(format, log2Size, 2);
        const bool isFloat = format == PixelFormat::L32f || format == PixelFormat::Rgba32f;
        // Multiplying two integer samples gives a product at full scale squared, so it is scaled
        // back by one full scale: in 8 bits 128 * 128 / 255 is about 64. Only the Multiply case
        // uses it.
        const double unit = isFloat ? 1.0 : format == PixelFormat::L16 ? 1.0 / 32767.0 : 1.0 / 255.0;
        cv::Mat target;
        PeerSetting setting(threads, optimized);
        for (auto _ : state) {
            switch (op) {
                case PeerBlend::AddWeighted:
                    cv::addWeighted(background, 0.5, foreground, 0.5, 0.0, target);
                    break;
                case PeerBlend::Multiply:
                    cv::multiply(background, foreground, target, unit);
                    break;
                case PeerBlend::Min:
                    cv::min(background, foreground, target);
                    break;
            }
        }
        benchmark::DoNotOptimize(target.data);
    };
}

PeerSide peerBoxBlur(PixelFormat format, uint32_t log2Size, uint32_t radius) {
    return [=](benchmark::State& state, uint32_t threads, bool optimized) {
        const cv::Mat source = randomMat(format, log2Size, 1);
        // Always odd, so the window has a centre pixel: radius 3 averages 7 x 7 pixels.
        const int box = int(2 * radius + 1);
        cv::Mat target;
        PeerSetting setting(threads, optimized);
        for (auto _ : state) cv::blur(source, target, cv::Size(box, box), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(target.data);
    };
}

// Builds one dense kernel that holds the whole line and applies it with filter2D. The radius must
// be at least 1, because the position along the line is divided by a step count of 8 * radius.
PeerSide peerLineFilter(PixelFormat format, uint32_t log2Size, float degrees, uint32_t radius, bool wrap) {
    return [=](benchmark::State& state, uint32_t threads, bool optimized) {
        const cv::Mat source = randomMat(format, log2Size, 1);
        // Points every quarter pixel along the line, each spread bilinearly over its four taps.
        const double turn = degrees * 3.14159265358979 / 180.0;
        const double cx = std::cos(turn), cy = std::sin(turn);
        // Half sizes of the kernel, with one tap to spare so that the x0 + 1 and y0 + 1 writes
        // below stay inside it. At 0 degrees and radius 4, hx is 5 and hy is 1, a kernel of 11 x
        // 3; x runs from 1 to 9, and the furthest column written is 10.
        const int hx = int(std::ceil(radius * std::fabs(cx))) + 1, hy = int(std::ceil(radius * std::fabs(cy))) + 1;
        cv::Mat kernel = cv::Mat::zeros(2 * hy + 1, 2 * hx + 1, CV_32F);
        const int steps = int(8 * radius);
        for (int i = 0; i <= steps; ++i) {
            // Runs from -radius to +radius, both ends included. Radius 4 gives 32 steps of 0.25,
            // hence 33 points.
            const double t = -double(radius) + 2.0 * radius * i / steps;
            const double x = hx + t * cx, y = hy + t * cy;
            const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
            const float fx = float(x - x0), fy = float(y - y0);
            kernel.at<float>(y0, x0) += (1 - fx) * (1 - fy);
            kernel.at<float>(y0, x0 + 1) += fx * (1 - fy);
            kernel.at<float>(y0 + 1, x0) += (1 - fx) * fy;
            kernel.at<float>(y0 + 1, x0 + 1) += fx * fy;
        }
        // Each point added a total weight of 1, so the sum is the number of points; dividing by it
        // keeps a flat image at its own value.
        kernel /= cv::sum(kernel)[0];
        // The wrapped image is padded once, before timing; filter2D of a region reads the pixels
        // around it in its parent as the border.
        cv::Mat padded;
        cv::copyMakeBorder(source, padded, hy, hy, hx, hx, cv::BORDER_WRAP);
        // The margin equals the kernel's half size, so taps outside the region land on wrapped
        // pixels and the replicate mode passed below has no effect on them. Without wrap, the
        // source has no parent around it and its edge pixels are repeated.
        const cv::Mat input = wrap ? padded(cv::Rect(hx, hy, source.cols, source.rows)) : source;
        cv::Mat target;
        PeerSetting setting(threads, optimized);
        for (auto _ : state) cv::filter2D(input, target, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(target.data);
    };
}

PeerSide peerLut(uint32_t log2Size) {
    return [=](benchmark::State& state, uint32_t threads, bool optimized) {
        const cv::Mat source = randomMat(PixelFormat::Rgba8, log2Size, 1);
        cv::Mat table(1, 256, CV_8UC4);
        for (int i = 0; i < 256; ++i) {
            // A power curve for the three colour channels, with alpha mapped to itself. For i =
            // 128 the result is 255 * (128 / 255)^0.7, about 157.4, stored as 157. A table of four
            // channels makes cv::LUT look up each channel in its own column.
            const uint8_t v = uint8_t(std::lround(255.0 * std::pow(i / 255.0, 0.7)));
            table.at<cv::Vec4b>(0, i) = cv::Vec4b(v, v, v, uint8_t(i));
        }
        cv::Mat target;
        PeerSetting setting(threads, optimized);
        for (auto _ : state) cv::LUT(source, table, target);
        benchmark::DoNotOptimize(target.data);
    };
}

// The conversion reads red, green and blue in that order and ignores alpha. It needs a
// four-channel source, so format must be Rgba8 or Rgba32f.
PeerSide peerGray(PixelFormat format, uint32_t log2Size) {
    return [=](benchmark::State& state, uint32_t threads, bool optimized) {
        const cv::Mat source = randomMat(format, log2Size, 1);
        cv::Mat target;
        PeerSetting setting(threads, optimized);
        for (auto _ : state) cv::cvtColor(source, target, cv::COLOR_RGBA2GRAY);
        benchmark::DoNotOptimize(target.data);
    };
}

PeerSide peerDistance(uint32_t log2Size) {
    return [=](benchmark::State& state, uint32_t threads, bool optimized) {
        const int side = 1 << log2Size;
        // Non-zero everywhere but a few seeds: the distance to the nearest seed.
        cv::Mat mask(side, side, CV_8UC1, cv::Scalar(255));
        cv::RNG rng(3);
        // Two draws may hit the same pixel, so there are at most 64 seeds, and at least one, which
        // the transform needs to have a distance to measure.
        for (int i = 0; i < 64; ++i) mask.at<uint8_t>(rng.uniform(0, side), rng.uniform(0, side)) = 0;
        cv::Mat target;
        PeerSetting setting(threads, optimized);
        for (auto _ : state) cv::distanceTransform(mask, target, cv::DIST_L2, cv::DIST_MASK_5);
        benchmark::DoNotOptimize(target.data);
    };
}

PeerSide peerConvertFloatToRgba8(uint32_t log2Size) {
    return [=](benchmark::State& state, uint32_t threads, bool optimized) {
        const cv::Mat source = randomMat(PixelFormat::Rgba32f, log2Size, 1);
        cv::Mat target;
        PeerSetting setting(threads, optimized);
        // convertTo keeps the channel count, then scales, rounds and saturates: 0.25 becomes 63.75
        // and is stored as 64.
        for (auto _ : state) source.convertTo(target, CV_8UC4, 255.0);
        benchmark::DoNotOptimize(target.data);
    };
}

// Precomputes one source position per output pixel, so the timed part is the lookup and filtering
// alone. Slopes moves each pixel by reach times the height's differences, Along moves it a random
// distance on a fixed direction, and the remaining kind reads random places along the middle of
// the image.
PeerSide peerRemap(PixelFormat format, uint32_t log2Size, PeerRemap kind, float reach) {
    return [=](benchmark::State& state, uint32_t threads, bool optimized) {
        const cv::Mat source = randomMat(format, log2Size, 1);
        const int side = 1 << log2Size;
        cv::Mat mapX(side, side, CV_32FC1), mapY(side, side, CV_32FC1);
        cv::RNG rng(2);
        // The direction has a length of about 1, so reach is the longest move in pixels: reach 10
        // gives at most about 8.1 across and 5.9 down.
        const float dx = reach * 0.809f, dy = reach * 0.588f;
        const cv::Mat height = kind == PeerRemap::Slopes ? randomMat(PixelFormat::L32f, log2Size, 2) : cv::Mat();
        // Floor rather than truncation brings negative positions back too: with side 1024, -3
        // becomes 1021.
        const auto wrapped = [side](float v) { return v - float(side) * std::floor(v / float(side)); };
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                if (kind == PeerRemap::Slopes) {
                    const float h = height.at<float>(y, x);
                    // The side is a power of two, so the mask wraps the neighbour: at x = 0, -1 &
                    // 1023 is 1023.
                    const float left = height.at<float>(y, (x - 1) & (side - 1));
                    const float up = height.at<float>((y - 1) & (side - 1), x);
                    mapX.at<float>(y, x) = wrapped(float(x) + reach * (h - left));
                    mapY.at<float>(y, x) = wrapped(float(y) + reach * (h - up));
                    continue;
                }
                // One draw serves both coordinates. In the Along case that keeps the moved point
                // on the line; drawing twice would scatter it over a rectangle.
                const float r = rng.uniform(0.0f, 1.0f);
                // Along can run past the right or lower edge and leaves that to BORDER_WRAP. The
                // other kind stays within 0 to side - 1, with y fixed between two rows: 511.5 for
                // a side of 1024.
                mapX.at<float>(y, x) = kind == PeerRemap::Along ? float(x) + r * dx : r * float(side - 1);
                mapY.at<float>(y, x) = kind == PeerRemap::Along ? float(y) + r * dy : 0.5f * float(side - 1);
            }
        }
        cv::Mat target;
        PeerSetting setting(threads, optimized);
        // Once before timing, so that the output has its pages: an iteration of a scattered remap
        // of a large image can take a second, and its first touch of them would be timed.
        cv::remap(source, target, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_WRAP);
        for (auto _ : state) cv::remap(source, target, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_WRAP);
        benchmark::DoNotOptimize(target.data);
    };
}

PeerSide peerSharpen(PixelFormat format, uint32_t log2Size, float gain) {
    return [=](benchmark::State& state, uint32_t threads, bool optimized) {
        const cv::Mat source = randomMat(format, log2Size, 1);
        // The weights add up to 1, so flat areas keep their value: gain 0.5 gives 3 in the centre
        // and -0.5 at each of four neighbours. In four-channel formats alpha is filtered as well.
        const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 0, -gain, 0, -gain, 1 + 4 * gain, -gain, 0, -gain, 0);
        cv::Mat target;
        PeerSetting setting(threads, optimized);
        for (auto _ : state) cv::filter2D(source, target, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(target.data);
    };
}

namespace {

// The scale from a height difference in the height's samples to the output's samples.
double heightToOutputScale(PixelFormat format, PixelFormat heightFormat) {
    // With an L16 height, an L16 output needs a factor of 1 and an Rgba8 output 255 / 32767; with
    // a float height they need 32767 and 255.
    const double outUnit = format == PixelFormat::L16 ? 32767.0 : format == PixelFormat::Rgba8 ? 255.0 : 1.0;
    return heightFormat == PixelFormat::L16 ? outUnit / 32767.0 : outUnit;
}

// A random height as the engine's fixture makes it: [0, 1) in float, 15-bit steps in L16.
cv::Mat randomHeight(PixelFormat heightFormat, uint32_t log2Size) {
    // A height format other than L16 is made as L32f. Seed 2 keeps the height distinct from the
    // source image, which uses seed 1.
    return randomMat(heightFormat == PixelFormat::L16 ? PixelFormat::L16 : PixelFormat::L32f, log2Size, 2);
}

}  // namespace

PeerSide peerEmboss(PixelFormat format, PixelFormat heightFormat, uint32_t log2Size, float angle, float intensity) {
    return [=](benchmark::State& state, uint32_t threads, bool optimized) {
        const cv::Mat source = randomMat(format, log2Size, 1);
        const cv::Mat height = randomHeight(heightFormat, log2Size);
        const double turn = angle * 6.283185307179586;
        const double unit = intensity * double(1 << log2Size) / 256.0 * heightToOutputScale(format, heightFormat);
        const float lx = float(std::cos(turn) * unit), ly = float(std::sin(turn) * unit);
        // filter2D does not flip the kernel, so this gives lx * (h - left) + ly * (h - up), which
        // is zero where the height is flat.
        const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 0, -ly, 0, -lx, lx + ly, 0, 0, 0, 0);
        const bool colour = source.channels() == 4;
        const cv::Mat zero = cv::Mat::zeros(source.size(), CV_32FC1);
        cv::Mat relief, reliefColour, target;
        PeerSetting setting(threads, optimized);
        const auto run = [&] {
            cv::filter2D(height, relief, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
            if (colour) {
                // The zero plane stands at alpha, so adding the relief leaves the source's alpha
                // unchanged.
                const cv::Mat planes[4] = {relief, relief, relief, zero};
                cv::merge(planes, 4, reliefColour);
            }
            // The inputs may differ in depth, so the output depth has to be named. The relief
            // stays in float until this addition, and integer outputs are rounded and saturated
            // only once.
            cv::add(source, colour ? reliefColour : relief, target, cv::noArray(), source.depth());
        };
        run();  // the intermediate images get their pages before timing
        for (auto _ : state) run();
        benchmark::DoNotOptimize(target.data);
    };
}

PeerSide peerNormalMap(PixelFormat heightFormat, uint32_t log2Size, float intensity) {
    return [=](benchmark::State& state, uint32_t threads, bool optimized) {
        const cv::Mat height = randomHeight(heightFormat, log2Size);
        // Describes the output, not the height: an L16 height gives an Rgba8 normal map, a float
        // height a float one.
        const bool eightBit = heightFormat == PixelFormat::L16;
        // xScale = yScale = -intensity size / 256 per unit of height.
        const float scale = float(-intensity * double(1 << log2Size) / 256.0 / (eightBit ? 32767.0 : 1.0));
        const cv::Mat kernelX = (cv::Mat_<float>(1, 2) << -scale, scale);
        const cv::Mat kernelY = (cv::Mat_<float>(2, 1) << -scale, scale);
        const cv::Mat ones(height.size(), CV_32FC1, cv::Scalar(1.0));
        cv::Mat sx, sy, flat, length, r, nx, ny, normals, target;
        PeerSetting setting(threads, optimized);
        const auto run = [&] {
            // The anchor is the second tap, so the pair covers the left neighbour and the pixel
            // itself: sx = scale * (h - left). In the first column the replicated border makes it
            // zero. The next line does the same with the pixel above.
            cv::filter2D(height, sx, CV_32F, kernelX, cv::Point(1, 0), 0, cv::BORDER_REPLICATE);
            cv::filter2D(height, sy, CV_32F, kernelY, cv::Point(0, 1), 0, cv::BORDER_REPLICATE);
            cv::magnitude(sx, sy, flat);
            // Taking the magnitude again with 1 gives sqrt(sx^2 + sy^2 + 1), the length of (sx,
            // sy, 1). The halved reciprocal r is then also the halved z. For sx = 0.75 and sy = 0
            // the length is 1.25, r is 0.4 and nx is 0.3; the bytes are 203 for x and 229 for z.
            cv::magnitude(flat, ones, length);
            cv::divide(0.5, length, r);
            cv::multiply(sx, r, nx);
            cv::multiply(sy, r, ny);
            // The plane of ones doubles as alpha: the float path adds 0 to it, so it stays 1.
            const cv::Mat planes[4] = {nx, ny, r, ones};
            cv::merge(planes, 4, normals);
            // (0.5 n + 0.5) as floats, or 127 n + 127 as bytes (alpha saturating to 255).
            if (eightBit) {
                normals.convertTo(target, CV_8UC4, 254.0, 127.0);
            } else {
                cv::add(normals, cv::Scalar(0.5, 0.5, 0.5, 0.0), target);
            }
        };
        run();  // the intermediate images get their pages before timing
        for (auto _ : state) run();
        benchmark::DoNotOptimize(target.data);
    };
}

PeerSide peerHsl(PixelFormat format, uint32_t log2Size, float hue, float saturation, float lightness) {
    return [=](benchmark::State& state, uint32_t threads, bool optimized) {
        const cv::Mat source = randomMat(format, log2Size, 1);
        const bool eightBit = format == PixelFormat::Rgba8;
        // Maps the fraction of hue to a shift of -1 up to 1 turn, with 0.5 as no change: 0.75
        // shifts by half a turn. Hue 0 and hue 1 both give a full turn back, which also changes
        // nothing.
        const double turns = 2.0 * (hue - std::floor(hue)) - 1.0;
        const double lightShift = 2.0 * lightness - 1.0, saturationShift = 2.0 * saturation - 1.0;
        // The 8-bit shifts as one table per HLS channel.
        cv::Mat table(1, 256, CV_8UC3);
        // The FULL conversions spread the hue circle over 256 steps, so masking to a byte is the
        // wrap: half a turn is 128, and a quarter turn back is -64 & 255 = 192.
        const int hueStep = int(std::lround(turns * 256.0)) & 255;
        // Lightness and saturation are not circular and must stop at the ends: 230 with a shift of
        // 0.2 is 230 + 51 = 281, stored as 255.
        const auto shifted = [](int v, double shift) { return uint8_t(std::clamp(v + int(shift * 255.0), 0, 255)); };
        for (int i = 0; i < 256; ++i) {
            table.at<cv::Vec3b>(0, i) =
                cv::Vec3b(uint8_t((i + hueStep) & 255), shifted(i, lightShift), shifted(i, saturationShift));
        }
        // Bounds so wide that they leave hue alone when lightness and saturation are limited to 0
        // to 1 in the same min and max calls.
        const float big = 3.4e38f;
        const int alpha[2] = {3, 3};
        cv::Mat hls, target;
        PeerSetting setting(threads, optimized);
        const auto run = [&] {
            if (eightBit) {
                cv::cvtColor(source, hls, cv::COLOR_RGB2HLS_FULL);
                cv::LUT(hls, table, hls);
                cv::cvtColor(hls, target, cv::COLOR_HLS2RGB_FULL, 4);
            } else {
                cv::cvtColor(source, hls, cv::COLOR_RGB2HLS);
                // Float hue is in degrees, unlike the 8-bit path's 256 steps. The channel order is
                // hue, lightness, saturation, the same as in the table.
                cv::add(hls, cv::Scalar(360.0 * turns, lightShift, saturationShift), hls);
                cv::min(hls, cv::Scalar(big, 1.0, 1.0), hls);
                cv::max(hls, cv::Scalar(-big, 0.0, 0.0), hls);
                cv::cvtColor(hls, target, cv::COLOR_HLS2RGB, 4);
            }
            // The HLS image has no alpha, so the source's is copied back, channel 3 to channel 3.
            // This has to follow cvtColor, which allocates the four-channel target that
            // mixChannels writes into.
            cv::mixChannels(&source, 1, &target, 1, alpha, 1);
        };
        run();  // the intermediate images get their pages before timing
        for (auto _ : state) run();
        benchmark::DoNotOptimize(target.data);
    };
}

PeerSide peerFillStrips(uint32_t log2Size, std::vector<PeerStrip> strips, const uint8_t background[4]) {
    // Copied before the lambda is made: background is really a pointer, and capturing it would
    // leave the callable reading the caller's array after that has gone.
    const cv::Scalar fill(background[0], background[1], background[2], background[3]);
    return [=](benchmark::State& state, uint32_t threads, bool optimized) {
        const int side = 1 << log2Size;
        // Every triangle's corners in pixels with 8 fraction bits, made before timing; a pixel's
        // centre is (x + 0.5, y + 0.5) in the engine's units and (x, y) in the peer's.
        struct Triangle {
            cv::Point corners[3];
            cv::Scalar colour;
        };
        std::vector<Triangle> triangles;
        for (const PeerStrip& strip : strips) {
            const cv::Scalar colour(strip.colour[0], strip.colour[1], strip.colour[2], 255);
            const auto corner = [&](size_t i) {
                // Strip coordinates are fractions of the side. For 0.5 at side 1024 this is 512 *
                // 256 - 128 = 130944, or 511.5 pixels, where the 128 is the half-pixel shift
                // between the two conventions.
                return cv::Point(int(std::lround(strip.xy[2 * i] * side * 256.0 - 128.0)),
                                 int(std::lround(strip.xy[2 * i + 1] * side * 256.0 - 128.0)));
            };
            // Each three consecutive vertices make a triangle, so six vertices give four. Adding 2
            // on the left, instead of subtracting it from an unsigned size, makes a strip of fewer
            // than three vertices give none.
            for (size_t i = 0; i + 2 < strip.xy.size() / 2; ++i)
                triangles.push_back({{corner(i), corner(i + 1), corner(i + 2)}, colour});
        }
        // Filled once here, so that the image has its pages before timing.
        cv::Mat target(side, side, CV_8UC4, fill);
        PeerSetting setting(threads, optimized);
        for (auto _ : state) {
            target.setTo(fill);
            // The last argument is the number of fraction bits and must match the factor 256 used
            // for the corners. Triangles are drawn in list order, so a later strip covers an
            // earlier one.
            for (const Triangle& t : triangles) cv::fillConvexPoly(target, t.corners, 3, t.colour, cv::LINE_8, 8);
        }
        benchmark::DoNotOptimize(target.data);
    };
}

// The centres are x, y pairs in pixels, and a value left over without a partner is ignored.
// Centres and radius are rounded to whole pixels, so radius 2.5 is drawn as 3.
PeerSide peerDiscs(uint32_t log2Size, std::vector<float> centres, float radius, float value, float background) {
    return [=](benchmark::State& state, uint32_t threads, bool optimized) {
        const int side = 1 << log2Size;
        std::vector<cv::Point> points;
        for (size_t i = 0; i + 1 < centres.size(); i += 2)
            points.emplace_back(int(std::lround(centres[i])), int(std::lround(centres[i + 1])));
        const int wholeRadius = int(std::lround(radius));
        // Filled once here, so that the image has its pages before timing.
        cv::Mat target(side, side, CV_32FC1, cv::Scalar(background));
        PeerSetting setting(threads, optimized);
        for (auto _ : state) {
            target.setTo(cv::Scalar(background));
            // All discs have the same value, so overlaps do not depend on the drawing order.
            for (const cv::Point& p : points) cv::circle(target, p, wholeRadius, cv::Scalar(value), cv::FILLED);
        }
        benchmark::DoNotOptimize(target.data);
    };
}

#else

// These keep callers linking without OpenCV. Their signatures must change together with the
// definitions above, since one build compiles only one of the two sets.
PeerSide peerResize(PixelFormat, uint32_t, uint32_t, bool) { return {}; }
PeerSide peerMipChain(PixelFormat, uint32_t) { return {}; }
PeerSide peerWarpAffine(PixelFormat, uint32_t, float, float) { return {}; }
PeerSide peerBlend(PixelFormat, uint32_t, PeerBlend) { return {}; }
PeerSide peerBoxBlur(PixelFormat, uint32_t, uint32_t) { return {}; }
PeerSide peerLineFilter(PixelFormat, uint32_t, float, uint32_t, bool) { return {}; }
PeerSide peerRemap(PixelFormat, uint32_t, PeerRemap, float) { return {}; }
PeerSide peerSharpen(PixelFormat, uint32_t, float) { return {}; }
PeerSide peerEmboss(PixelFormat, PixelFormat, uint32_t, float, float) { return {}; }
PeerSide peerNormalMap(PixelFormat, uint32_t, float) { return {}; }
PeerSide peerHsl(PixelFormat, uint32_t, float, float, float) { return {}; }
PeerSide peerFillStrips(uint32_t, std::vector<PeerStrip>, const uint8_t[4]) { return {}; }
PeerSide peerDiscs(uint32_t, std::vector<float>, float, float, float) { return {}; }

PeerSide peerLut(uint32_t) { return {}; }
PeerSide peerGray(PixelFormat, uint32_t) { return {}; }
PeerSide peerDistance(uint32_t) { return {}; }
PeerSide peerConvertFloatToRgba8(uint32_t) { return {}; }

#endif

}  // namespace velnorath::bench
