#include "peer_cases.h"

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

PeerSide peerMemcpy(uint64_t bytes) {
    return [bytes](benchmark::State& state, uint32_t threads, bool) {
        std::unique_ptr<uint8_t[]> from(new uint8_t[bytes]), to(new uint8_t[bytes]);
        std::memset(from.get(), 1, bytes);
        std::memset(to.get(), 2, bytes);
        for (auto _ : state) {
            ParallelRunner::instance().run(threads, [&](uint32_t index, uint32_t count) {
                uint64_t begin = 0, end = 0;
                partOf(bytes, 4096, index, count, &begin, &end);
                std::memcpy(to.get() + begin, from.get() + begin, end - begin);
            });
        }
        benchmark::DoNotOptimize(to.get());
    };
}

#if VELNORATH_BENCH_SQUISH
PeerSide peerSquishCompress(uint32_t log2Size, int kind) {
    const int kinds[] = {squish::kDxt1, squish::kDxt3, squish::kDxt5, squish::kBc4, squish::kBc5};
    const int flags = squish::kColourRangeFit | kinds[kind - 1];
    return [log2Size, flags, kind](benchmark::State& state, uint32_t threads, bool) {
        const uint64_t side = uint64_t(1) << log2Size;
        std::vector<uint32_t> rgba(side * side);
        std::mt19937 random(1);
        for (uint32_t& word : rgba) word = uint32_t(random());
        std::vector<uint8_t> blocks(side * side * (kind == 1 || kind == 4 ? 8 : 16) / 16);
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

cv::Mat randomMat(PixelFormat format, uint32_t log2Size, uint64_t seed) {
    const int side = 1 << log2Size;
    cv::Mat mat(side, side, matType(format));
    cv::RNG rng(seed);
    if (format == PixelFormat::L32f || format == PixelFormat::Rgba32f) {
        rng.fill(mat, cv::RNG::UNIFORM, 0.0, 1.0);
    } else if (format == PixelFormat::L16) {
        rng.fill(mat, cv::RNG::UNIFORM, 0, 32768);
    } else {
        rng.fill(mat, cv::RNG::UNIFORM, 0, 256);
    }
    return mat;
}

// The peer's thread count and code path for the run, restored afterwards.
class PeerSetting {
public:
    PeerSetting(uint32_t threads, bool optimized) {
        cv::setNumThreads(int(threads));
        cv::setUseOptimized(optimized);
    }
    ~PeerSetting() {
        cv::setNumThreads(-1);
        cv::setUseOptimized(true);
    }
};

}  // namespace

PeerSide peerResize(PixelFormat format, uint32_t log2Source, uint32_t log2Target, bool area) {
    return [=](benchmark::State& state, uint32_t threads, bool optimized) {
        const cv::Mat source = randomMat(format, log2Source, 1);
        cv::Mat target;
        const int side = 1 << log2Target;
        PeerSetting setting(threads, optimized);
        for (auto _ : state)
            cv::resize(source, target, cv::Size(side, side), 0, 0, area ? cv::INTER_AREA : cv::INTER_LINEAR);
        benchmark::DoNotOptimize(target.data);
    };
}

PeerSide peerMipChain(PixelFormat format, uint32_t log2Size) {
    return [=](benchmark::State& state, uint32_t threads, bool optimized) {
        const cv::Mat source = randomMat(format, log2Size, 1);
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
        cv::Mat map = (cv::Mat_<double>(2, 3) << a, b, c - a * c - b * c, -b, a, c + b * c - a * c);
        cv::Mat target;
        PeerSetting setting(threads, optimized);
        for (auto _ : state) {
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
        const int box = int(2 * radius + 1);
        cv::Mat target;
        PeerSetting setting(threads, optimized);
        for (auto _ : state) cv::blur(source, target, cv::Size(box, box), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(target.data);
    };
}

PeerSide peerLineFilter(PixelFormat format, uint32_t log2Size, float degrees, uint32_t radius, bool wrap) {
    return [=](benchmark::State& state, uint32_t threads, bool optimized) {
        const cv::Mat source = randomMat(format, log2Size, 1);
        // Points every quarter pixel along the line, each spread bilinearly over its four taps.
        const double turn = degrees * 3.14159265358979 / 180.0;
        const double cx = std::cos(turn), cy = std::sin(turn);
        const int hx = int(std::ceil(radius * std::fabs(cx))) + 1, hy = int(std::ceil(radius * std::fabs(cy))) + 1;
        cv::Mat kernel = cv::Mat::zeros(2 * hy + 1, 2 * hx + 1, CV_32F);
        const int steps = int(8 * radius);
        for (int i = 0; i <= steps; ++i) {
            const double t = -double(radius) + 2.0 * radius * i / steps;
            const double x = hx + t * cx, y = hy + t * cy;
            const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
            const float fx = float(x - x0), fy = float(y - y0);
            kernel.at<float>(y0, x0) += (1 - fx) * (1 - fy);
            kernel.at<float>(y0, x0 + 1) += fx * (1 - fy);
            kernel.at<float>(y0 + 1, x0) += (1 - fx) * fy;
            kernel.at<float>(y0 + 1, x0 + 1) += fx * fy;
        }
        kernel /= cv::sum(kernel)[0];
        // The wrapped image is padded once, before timing; filter2D of a region reads the pixels
        // around it in its parent as the border.
        cv::Mat padded;
        cv::copyMakeBorder(source, padded, hy, hy, hx, hx, cv::BORDER_WRAP);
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
            const uint8_t v = uint8_t(std::lround(255.0 * std::pow(i / 255.0, 0.7)));
            table.at<cv::Vec4b>(0, i) = cv::Vec4b(v, v, v, uint8_t(i));
        }
        cv::Mat target;
        PeerSetting setting(threads, optimized);
        for (auto _ : state) cv::LUT(source, table, target);
        benchmark::DoNotOptimize(target.data);
    };
}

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
        for (auto _ : state) source.convertTo(target, CV_8UC4, 255.0);
        benchmark::DoNotOptimize(target.data);
    };
}

PeerSide peerRemap(PixelFormat format, uint32_t log2Size, PeerRemap kind, float reach) {
    return [=](benchmark::State& state, uint32_t threads, bool optimized) {
        const cv::Mat source = randomMat(format, log2Size, 1);
        const int side = 1 << log2Size;
        cv::Mat mapX(side, side, CV_32FC1), mapY(side, side, CV_32FC1);
        cv::RNG rng(2);
        const float dx = reach * 0.809f, dy = reach * 0.588f;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const float r = rng.uniform(0.0f, 1.0f);
                mapX.at<float>(y, x) = kind == PeerRemap::Along ? float(x) + r * dx : r * float(side - 1);
                mapY.at<float>(y, x) = kind == PeerRemap::Along ? float(y) + r * dy : 0.5f * float(side - 1);
            }
        }
        cv::Mat target;
        PeerSetting setting(threads, optimized);
        for (auto _ : state) cv::remap(source, target, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_WRAP);
        benchmark::DoNotOptimize(target.data);
    };
}

PeerSide peerSharpen(PixelFormat format, uint32_t log2Size, float gain) {
    return [=](benchmark::State& state, uint32_t threads, bool optimized) {
        const cv::Mat source = randomMat(format, log2Size, 1);
        const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 0, -gain, 0, -gain, 1 + 4 * gain, -gain, 0, -gain, 0);
        cv::Mat target;
        PeerSetting setting(threads, optimized);
        for (auto _ : state) cv::filter2D(source, target, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(target.data);
    };
}

#else

PeerSide peerResize(PixelFormat, uint32_t, uint32_t, bool) { return {}; }
PeerSide peerMipChain(PixelFormat, uint32_t) { return {}; }
PeerSide peerWarpAffine(PixelFormat, uint32_t, float, float) { return {}; }
PeerSide peerBlend(PixelFormat, uint32_t, PeerBlend) { return {}; }
PeerSide peerBoxBlur(PixelFormat, uint32_t, uint32_t) { return {}; }
PeerSide peerLineFilter(PixelFormat, uint32_t, float, uint32_t, bool) { return {}; }
PeerSide peerRemap(PixelFormat, uint32_t, PeerRemap, float) { return {}; }
PeerSide peerSharpen(PixelFormat, uint32_t, float) { return {}; }

PeerSide peerLut(uint32_t) { return {}; }
PeerSide peerGray(PixelFormat, uint32_t) { return {}; }
PeerSide peerDistance(uint32_t) { return {}; }
PeerSide peerConvertFloatToRgba8(uint32_t) { return {}; }

#endif

}  // namespace velnorath::bench
