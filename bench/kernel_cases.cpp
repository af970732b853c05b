// The kernel rows: every family on main through the real task path (the planner of its node kind,
// or the job builder's own task helpers, batches, the flush over the usable workers, the wait),
// on 1024 x 1024 and 4096 x 4096 images in each working format, with their peers. The inputs are
// engine images made before timing; the output goes back to the size-class cache each iteration,
// as a node image released by the cache would.
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_table.h"
#include "engine_fixture.h"
#include "graph/decoders/node_params.h"
#include "graph/evaluation/job_builder.h"
#include "graph/planners/blend_planning.h"
#include "image/tiled_layout.h"
#include "kernel_rows.h"
#include "peer_cases.h"
#include "runtime/context.h"
#include "runtime/node_buffers.h"

namespace velnorath::bench {
namespace {

// Sides as powers of two: 10 is 1024 pixels and 12 is 4096. An image therefore has 1 << (2 * log2)
// pixels, the shift used for the memcpy peers' byte counts below.
constexpr uint32_t kSizes[] = {10, 12};
constexpr uint32_t kPrecisions[] = {0, 2};  // 8-bit and float working formats
// Added to the gray node kind to reach its colour twin: the blur nodes are 20 + 0 for gray and 20
// + 1 for colour. A row's node kind and image format have to agree on it.
constexpr uint32_t kGrayKind = 0, kColourKind = 1;

PixelFormat grayOf(uint32_t precision) { return precision == 0 ? PixelFormat::L16 : PixelFormat::L32f; }
PixelFormat colourOf(uint32_t precision) { return precision == 0 ? PixelFormat::Rgba8 : PixelFormat::Rgba32f; }

// Every working format with the kind parity (0 gray, 1 colour) and precision that give it.
struct WorkingFormat {
    PixelFormat format;
    uint32_t parity;
    uint32_t precision;
};
// The entries repeat what grayOf and colourOf return for the same precision; addBlendRows takes a
// row's format from here and its mask's from grayOf, so the two must stay in step.
constexpr WorkingFormat kWorkingFormats[] = {
    {PixelFormat::L16, kGrayKind, 0},
    {PixelFormat::L32f, kGrayKind, 2},
    {PixelFormat::Rgba8, kColourKind, 0},
    {PixelFormat::Rgba32f, kColourKind, 2},
};

// ---- Copies, 2x steps, transforms ---------------------------------------------------------------

void addResampleRows() {
    for (uint32_t log2 : kSizes) {
        for (const WorkingFormat& f : kWorkingFormats) {
            const double b = bytesOf(f.format);
            // A plain value for the closures below to copy. They are stored with the row and run
            // after these loops have ended, so a captured reference to log2 would dangle.
            const PixelFormat format = f.format;
            const std::string fmt = formatName(format);
            // Each pixel is read once and written once, hence 2 x b. The peer's length is the same
            // image in bytes: Rgba8 at log2 10 gives 4 << 20, or 4 MiB.
            addKernelRow({.name = "tile copy " + fmt,
                          .log2Size = log2,
                          .bytesPerPixel = 2 * b,
                          .goals = GoalMemoryBound | GoalBeatsPeer,
                          .peerName = "memcpy",
                          .peer = peerMemcpy(uint64_t(b) << (2 * log2))},
                         [=](EngineFixture& fixture) {
                             ImageBuffer* source = fixture.randomImage(log2, format);
                             ImageBuffer* target = newImage(fixture.handle(), log2, log2, uint32_t(format));
                             copyImageTask(fixture.handle(), target, source);
                             // The copy has only been queued so far; finish flushes it and waits.
                             // Dropping the target any earlier would give it back while workers
                             // may still be writing it.
                             fixture.finish();
                             dropImage(fixture.handle(), target);
                         });
            // The counted pixels are the source's: one step reads 4 and writes 1.
            addKernelRow({.name = "2x reduction " + fmt,
                          .log2Size = log2,
                          .bytesPerPixel = 1.25 * b,
                          .goals = GoalMemoryBound | GoalBeatsPeer,
                          .peerName = "cv::resize INTER_AREA 0.5x",
                          .peer = peerResize(format, log2, log2 - 1, true)},
                         [=](EngineFixture& fixture) {
                             ImageBuffer* source = fixture.randomImage(log2, format);
                             // Half the side, so a quarter of the pixels: b read and b / 4 written
                             // for each source pixel make the row's 1.25 x b. For Rgba32f that is
                             // 16 + 4 = 20 bytes.
                             ImageBuffer* target = newImage(fixture.handle(), log2 - 1, log2 - 1, uint32_t(format));
                             // The direction follows from the sizes of the two images: the
                             // enlargement row below makes this same call with the smaller image
                             // as the source.
                             resampleToSize(fixture.handle(), target, source, kPlannerResampleFlags);
                             fixture.finish();
                             dropImage(fixture.handle(), target);
                         });
            // Source pixels again: every level down to 16 x 16, each from the one before.
            addKernelRow({.name = "mip chain " + fmt,
                          .log2Size = log2,
                          .bytesPerPixel = 1.25 * b * 4.0 / 3.0,
                          .goals = GoalMemoryBound | GoalBeatsPeer,
                          .peerName = "cv::resize AREA per level",
                          .peer = peerMipChain(format, log2)},
                         [=](EngineFixture& fixture) {
                             // The steps' source pixels add up as 1 + 1/4 + 1/16 and so on, close
                             // to 4/3 of the first image, which is the extra factor in this row's
                             // byte count.
                             ImageBuffer* previous = fixture.randomImage(log2, format);
                             std::vector<ImageBuffer*> levels;
                             // l is the source's log2 and the level made is l - 1, so stopping
                             // above 4 makes 16 x 16 the last one: six levels from 1024 (512 down
                             // to 16) and eight from 4096.
                             for (uint32_t l = log2; l > 4; --l) {
                                 ImageBuffer* level = newImage(fixture.handle(), l - 1, l - 1, uint32_t(format));
                                 // Queued without a wait in between, so the source may still be
                                 // unwritten at this point; each step has to run after the one
                                 // that writes its source.
                                 resampleToSize(fixture.handle(), level, previous, kPlannerResampleFlags);
                                 levels.push_back(level);
                                 previous = level;
                             }
                             // One wait covers the whole chain. A level is an output and, but for
                             // the last, also the next step's input, so none can be dropped inside
                             // the loop above.
                             fixture.finish();
                             for (ImageBuffer* level : levels) dropImage(fixture.handle(), level);
                         });
            // Output pixels: the source is a quarter of them.
            addKernelRow({.name = "2x enlargement " + fmt,
                          .log2Size = log2,
                          .bytesPerPixel = 1.25 * b,
                          .goals = GoalMemoryBound | GoalBeatsPeer,
                          .peerName = "cv::resize INTER_LINEAR 2x",
                          .peer = peerResize(format, log2 - 1, log2, false)},
                         [=](EngineFixture& fixture) {
                             ImageBuffer* source = fixture.randomImage(log2 - 1, format);
                             ImageBuffer* target = newImage(fixture.handle(), log2, log2, uint32_t(format));
                             resampleToSize(fixture.handle(), target, source, kPlannerResampleFlags);
                             fixture.finish();
                             dropImage(fixture.handle(), target);
                         });

            // Transform nodes; wrap on both axes.
            struct Affine {
                const char* name;
                // Maps output to source: the row that shrinks by half has 2 on the diagonal and
                // gives the peer a scale of 2 as well, since neighbouring outputs lie two source
                // pixels apart.
                float matrix[4];
                uint8_t bilinear;
                float peerDegrees, peerScale;
                bool peer;
                uint32_t goals;
            };
            constexpr float kCos30 = 0.866025404f, kSin30 = 0.5f;
            const Affine kAffines[] = {
                {"transform identity", {1, 0, 0, 1}, 0, 0, 1, false, GoalNone},
                {"transform rotate 30 bilinear wrap",
                 {kCos30, kSin30, -kSin30, kCos30},
                 1,
                 30,
                 1,
                 true,
                 GoalBeatsPeer | GoalScales},
                {"transform scale 0.5 bilinear wrap", {2, 0, 0, 2}, 1, 0, 2, true, GoalBeatsPeer | GoalScales},
            };
            for (const Affine& affine : kAffines) {
                const Affine a = affine;
                addKernelRow({.name = std::string(a.name) + " " + fmt,
                              .log2Size = log2,
                              .goals = a.goals,
                              .peerName = a.peer ? "cv::warpAffine WRAP" : "",
                              .peer = a.peer ? peerWarpAffine(format, log2, a.peerDegrees, a.peerScale) : PeerSide()},
                             nodeBody({uint8_t(4 + f.parity),
                                       f.precision,
                                       log2,
                                       [a](NodeParams& p) {
                                           // 3 wraps on both axes, as the peer's WRAP border does;
                                           // with another tiling the two sides would sample
                                           // different pixels past the edges.
                                           p.transform.tiling = 3;
                                           p.transform.bilinear = a.bilinear;
                                           for (int i = 0; i < 4; ++i) p.transform.matrix[i] = a.matrix[i];
                                       },
                                       {format}}));
            }
        }
    }
}

// ---- Blends ------------------------------------------------------------------------------------

void addBlendRows() {
    // The position in this list is the blendMode number sent to the node, so the names must not be
    // reordered; the loop bound 12 below is the length of the list.
    const char* const kModes[] = {"copy", "add",  "subtract", "multiply", "add-sub", "max",
                                  "min",  "lerp", "divide",   "overlay",  "screen",  "soft light"};
    for (uint32_t log2 : kSizes) {
        for (const WorkingFormat& f : kWorkingFormats) {
            const double b = bytesOf(f.format);
            const PixelFormat format = f.format;
            const PixelFormat maskFormat = grayOf(f.precision);
            const std::string fmt = formatName(format);
            for (uint32_t mode = 0; mode < 12; ++mode) {
                for (bool masked : {false, true}) {
                    // Filled in just for unmasked multiply (3) and min (6), the modes given an
                    // OpenCV peer here; the other combinations keep an empty name and an empty
                    // peer.
                    PeerSide peer;
                    std::string peerName;
                    if (!masked && mode == 3) {
                        peer = peerBlend(format, log2, PeerBlend::Multiply);
                        peerName = "cv::multiply";
                    } else if (!masked && mode == 6) {
                        peer = peerBlend(format, log2, PeerBlend::Min);
                        peerName = "cv::min";
                    }
                    // Two inputs and the output make 3 x b, and a mask adds a read of the gray
                    // format: masked Rgba8 is 12 + 2 = 14 bytes, masked Rgba32f 48 + 4 = 52.
                    const double bytes = 3 * b + (masked ? bytesOf(maskFormat) : 0);
                    addKernelRow({.name = std::string("blend ") + kModes[mode] + (masked ? " masked " : " ") + fmt,
                                  .log2Size = log2,
                                  .bytesPerPixel = bytes,
                                  .goals = GoalMemoryBound | GoalBeatsPeer,
                                  .peerName = peerName,
                                  .peer = peer},
                                 nodeBody({uint8_t(2 + f.parity),
                                           f.precision,
                                           log2,
                                           [mode, masked](NodeParams& p) {
                                               p.blend.blendMode = mode;
                                               p.blend.opacity = 1.0f;
                                               // Goes with the third input below: the flag is set
                                               // exactly when a mask format is given, and that
                                               // input is NoFormat when it is not.
                                               p.blend.blendFlags = masked ? kBlendFlagMask : 0;
                                           },
                                           {format, format, masked ? maskFormat : PixelFormat::NoFormat}}));
                }
            }
            // A cross-fade: copy at opacity 0.5.
            addKernelRow({.name = "blend copy at 0.5 " + fmt,
                          .log2Size = log2,
                          .bytesPerPixel = 3 * b,
                          .goals = GoalMemoryBound | GoalBeatsPeer,
                          .peerName = "cv::addWeighted",
                          .peer = peerBlend(format, log2, PeerBlend::AddWeighted)},
                         nodeBody({uint8_t(2 + f.parity),
                                   f.precision,
                                   log2,
                                   [](NodeParams& p) {
                                       p.blend.blendMode = 0;
                                       p.blend.opacity = 0.5f;
                                   },
                                   {format, format}}));
            // The gray formats have no alpha channel, so the alpha rows below are for colour
            // alone. Rows wanted for both kinds have to stand above this line.
            if (f.parity != kColourKind) continue;
            // A colour blend at full opacity under one of the alpha modes.
            const auto alphaModeBody = [&](uint32_t mode, BlendAlphaMode alphaMode) {
                // The outer lambda may capture by reference because it is called within this loop
                // pass; the inner one is stored with the row, so it takes mode and alphaMode by
                // value.
                return nodeBody({uint8_t(2 + f.parity),
                                 f.precision,
                                 log2,
                                 [mode, alphaMode](NodeParams& p) {
                                     p.blend.blendMode = mode;
                                     p.blend.opacity = 1.0f;
                                     // The alpha mode is a number held in a field of the flags,
                                     // hence the shift. Nothing else is put in, so no mask is
                                     // asked for, in keeping with the two inputs given here.
                                     p.blend.blendFlags = uint32_t(alphaMode) << kBlendAlphaModeShift;
                                 },
                                 {format, format}});
            };
            // Alpha ignored: no weight by the foreground's alpha, so no scan of it either.
            for (uint32_t mode : {3u, 6u}) {
                // The numbers are indices into kModes, 3 for multiply and 6 for min. The two-way
                // choice of peer below fits just this pair: a third mode added to the list would
                // be set against cv::min.
                addKernelRow({.name = std::string("blend ") + kModes[mode] + " ignoring alpha " + fmt,
                              .log2Size = log2,
                              .bytesPerPixel = 3 * b,
                              .goals = GoalMemoryBound | GoalBeatsPeer,
                              .peerName = mode == 3 ? "cv::multiply" : "cv::min",
                              .peer = peerBlend(format, log2, mode == 3 ? PeerBlend::Multiply : PeerBlend::Min)},
                             alphaModeBody(mode, AlphaIgnore));
            }
            // Alpha composition: the operation's result, then the composition pass over it.
            for (uint32_t mode : {0u, 3u, 6u}) {
                // The count of 3 x b has each input read and the output written once; the second
                // pass over the result is not in it, and the row names no peer.
                addKernelRow({.name = std::string("blend ") + kModes[mode] + " composite " + fmt,
                              .log2Size = log2,
                              .bytesPerPixel = 3 * b,
                              .goals = GoalMemoryBound},
                             alphaModeBody(mode, AlphaComposite));
            }
        }
    }
}

// ---- Blur --------------------------------------------------------------------------------------

void addBlurRows() {
    for (uint32_t log2 : kSizes) {
        for (const WorkingFormat& f : kWorkingFormats) {
            const PixelFormat format = f.format;
            for (uint32_t radius : {1u, 16u, 256u}) {
                // The extent is trunc(intensity x length - 127.5) in 1/256 pixel: 256 radius.
                const float intensity = (256.0f * float(radius) + 128.0f) / float(1u << log2);
                // Worked through for radius 16 at side 1024: (4096 + 128) / 1024 = 4.125, and
                // 4.125 x 1024 - 127.5 = 4096.5 truncates to 4096, which is 256 x 16. Adding 128
                // rather than 127.5 leaves half a unit to spare, so a small rounding error does
                // not drop the extent to 4095.
                addKernelRow({.name = "box blur r" + std::to_string(radius) + " clamp " + formatName(format),
                              .log2Size = log2,
                              .goals = GoalBeatsPeer | GoalScales,
                              .peerName = "cv::blur REPLICATE",
                              .peer = peerBoxBlur(format, log2, radius)},
                             nodeBody({uint8_t(20 + f.parity),
                                       f.precision,
                                       log2,
                                       [intensity](NodeParams& p) {
                                           atUnitSize(p.blur, 0);
                                           // The intensity is relative to the image side, so one
                                           // pixel radius needs a different value at each size:
                                           // radius 16 takes 4.125 at 1024 and 1.03125 at 4096.
                                           p.blur.intensity = intensity;
                                       },
                                       {format}}));
            }
        }
    }
}

// ---- Export and conversion ----------------------------------------------------------------------

void addConversionRows() {
    for (uint32_t log2 : kSizes) {
        for (const WorkingFormat& f : kWorkingFormats) {
            const PixelFormat format = f.format;
            const double b = bytesOf(format);
            addKernelRow({.name = std::string("export to host rows ") + formatName(format),
                          .log2Size = log2,
                          .bytesPerPixel = 2 * b,
                          .goals = GoalMemoryBound | GoalBeatsPeer,
                          .peerName = "memcpy",
                          .peer = peerMemcpy(uint64_t(b) << (2 * log2))},
                         [=](EngineFixture& fixture) {
                             ImageBuffer* source = fixture.randomImage(log2, format);
                             // With a null target the export makes the row image itself and
                             // returns it, so the body has to drop the result like one from
                             // newImage.
                             ImageBuffer* rows = exportLinearTask(fixture.handle(), nullptr, source);
                             fixture.finish();
                             dropImage(fixture.handle(), rows);
                         });
        }
        // Float tiles to 8-bit rows in one pass, as an Rgba8 delivery of a float node converts them.
        addKernelRow({.name = "convert Rgba32f tiles to Rgba8 rows",
                      .log2Size = log2,
                      .bytesPerPixel = 20,
                      .goals = GoalMemoryBound | GoalBeatsPeer,
                      .peerName = "Mat::convertTo CV_8UC4",
                      .peer = peerConvertFloatToRgba8(log2)},
                     [=](EngineFixture& fixture) {
                         // The row's 20 bytes per pixel are the 16 of an Rgba32f pixel read and
                         // the 4 of an Rgba8 pixel written.
                         ImageBuffer* source = fixture.randomImage(log2, PixelFormat::Rgba32f);
                         // The true given to formatByte asks for the host's linear layout instead
                         // of tiles. A target has to be passed to the export here, because its
                         // format differs from the source's and so calls for the conversion.
                         ImageBuffer* target =
                             newImage(fixture.handle(), log2, log2, formatByte(PixelFormat::Rgba8, true));
                         exportLinearTask(fixture.handle(), target, source);
                         fixture.finish();
                         dropImage(fixture.handle(), target);
                     });
    }
}

// The block encoders as a delivery of a Bc1-Bc5 texture runs them: one task of the kind's op code
// over Rgba8 tiles (every kind encodes from Rgba8; BC4 and BC5 read its R and G) into a block image
// in the host's layout, against libsquish's CompressImage of the same kind. The floor% counts the
// tile read and the blocks written.
void addBlockEncodeRows() {
    struct BlockEncodeCase {
        const char* name;
        PixelFormat format;
        uint32_t opCode;
        // A block covers 16 pixels, so 8 bytes a block is 0.5 per pixel (BC1, BC4) and 16 bytes is
        // 1.0 (BC2, BC3, BC5).
        double blockBytesPerPixel;
        int squishKind;  // 1-5: BC1-BC5
    };
    // Format, op code and squishKind move together: the op code is 0x0500 + squishKind - 1, so BC4
    // has 0x0503 and 4. A wrong pairing would write blocks of another kind, perhaps of another
    // size, into the target.
    const BlockEncodeCase kCases[] = {
        {"BC1", PixelFormat::Bc1, 0x0500, 0.5, 1}, {"BC2", PixelFormat::Bc2, 0x0501, 1.0, 2},
        {"BC3", PixelFormat::Bc3, 0x0502, 1.0, 3}, {"BC4", PixelFormat::Bc4, 0x0503, 0.5, 4},
        {"BC5", PixelFormat::Bc5, 0x0504, 1.0, 5},
    };
    const char* const note =
        "BC encode rows: the peer is libsquish's CompressImage, with kColourRangeFit, its cheapest fit, for "
        "the colour kinds; its fit differs from the engine's box encoder, so its blocks are not the engine's; "
        "on 1 and on every OpenMP thread";
    for (uint32_t log2 : kSizes) {
        for (const BlockEncodeCase& c : kCases) {
            // The count is 4 bytes of Rgba8 read plus the blocks written: 4.5 for BC1 and 5 for
            // BC3. Kinds up to 3 hold colour, so their peer name carries the colour fit; BC4 and
            // BC5 go without it.
            addKernelRow(
                {.name = std::string(c.name) + " encode Rgba8 tiles to blocks",
                 .log2Size = log2,
                 .bytesPerPixel = 4 + c.blockBytesPerPixel,
                 .goals = GoalBeatsPeer,
                 .peerName = c.squishKind <= 3 ? "squish::CompressImage kColourRangeFit" : "squish::CompressImage",
                 .peer = peerSquishCompress(log2, c.squishKind),
                 .note = note},
                [log2, c](EngineFixture& fixture) {
                    ImageBuffer* source = fixture.randomImage(log2, PixelFormat::Rgba8);
                    ImageBuffer* target = newImage(fixture.handle(), log2, log2, formatByte(c.format, true));
                    // Queues the encoder by its op code, with no node and no planner in between,
                    // so the target's size and format have to be right already when it is made
                    // above.
                    queueKernelTask(fixture.handle(), c.opCode, target, source);
                    fixture.finish();
                    dropImage(fixture.handle(), target);
                });
        }
    }
}

// An L16 mask of 64 seeds (inside: bit 14) at seeded random positions and nothing else, as sparse
// as the distance peer's mask; made once per size and kept for the run.
ImageBuffer* fewSeedsMask(EngineFixture& fixture, uint32_t log2Size) {
    // Keyed by log2 size and filled on first use. A body that takes a mask from here must not drop
    // it, as later iterations get the same pointer.
    static std::map<uint32_t, ImageBuffer*> masks;
    if (auto it = masks.find(log2Size); it != masks.end()) return it->second;
    // Has to start cleared: the loop below writes just the seeds, and leftover values with bit 14
    // set would count as seeds too.
    ImageBuffer* mask = newClearedImage(fixture.handle(), log2Size, log2Size, uint32_t(PixelFormat::L16));
    if (mask != nullptr && mask->data != nullptr) {
        std::mt19937 random(3);
        const uint32_t side = 1u << log2Size;
        // Two draws may land on one pixel, so 64 is the upper bound of the seed count; the
        // generator's fixed seed puts them in the same places in each run.
        for (int i = 0; i < 64; ++i) {
            const uint32_t x = random() % side, y = random() % side;
            // Pixels lie in tiles, so y * side + x would hit the wrong place. The index counts
            // pixels, not bytes, hence the uint16_t pointer; 0x7FFF has bit 14 set.
            reinterpret_cast<uint16_t*>(mask->data)[tiledPixelIndex(int32_t(x), int32_t(y), log2Size)] = 0x7FFF;
        }
    }
    masks[log2Size] = mask;
    return mask;
}

// ---- Colour adjustments, warps and filters --------------------------------------------------------

void addFamilyRows() {
    for (uint32_t log2 : kSizes) {
        for (uint32_t precision : kPrecisions) {
            const PixelFormat gray = grayOf(precision);
            const PixelFormat colour = colourOf(precision);
            const std::string g = formatName(gray), c = formatName(colour);
            const bool eightBit = precision == 0;
            const double gb = bytesOf(gray), cb = bytesOf(colour);

            // Colour adjustments: per pixel, memory-bound.
            for (const auto& [kind, format, name] :
                 {std::tuple{uint8_t(30), gray, g}, std::tuple{uint8_t(31), colour, c}}) {
                const double b = bytesOf(format);
                // cv::LUT looks each 8-bit value up in a table of 256 entries, so Rgba8 alone gets
                // the peer. L16 does not, although it is the gray format of the 8-bit precision:
                // its pixels are 16 bits wide.
                const bool lutPeer = eightBit && format == PixelFormat::Rgba8;
                addKernelRow({.name = "levels gamma " + name,
                              .log2Size = log2,
                              .bytesPerPixel = 2 * b,
                              .goals = GoalMemoryBound | GoalBeatsPeer,
                              .peerName = lutPeer ? "cv::LUT" : "",
                              .peer = lutPeer ? peerLut(log2) : PeerSide()},
                             nodeBody({kind,
                                       precision,
                                       log2,
                                       [](NodeParams& p) {
                                           for (int i = 0; i < 4; ++i) {
                                               p.levels.inLow[i] = 0.1f;
                                               p.levels.inHigh[i] = 0.9f;
                                               p.levels.midtone[i] = 0.4f;
                                               p.levels.outLow[i] = 0.0f;
                                               p.levels.outHigh[i] = 1.0f;
                                           }
                                       },
                                       {format}}));
            }
            // One format in, another out: the count is 4 + 2 = 6 bytes at 8-bit precision (Rgba8
            // to L16) and 16 + 4 = 20 in float.
            addKernelRow({.name = "grayscale " + c + " to " + g,
                          .log2Size = log2,
                          .bytesPerPixel = cb + gb,
                          .goals = GoalMemoryBound | GoalBeatsPeer,
                          .peerName = "cv::cvtColor RGBA2GRAY",
                          .peer = peerGray(colour, log2)},
                         nodeBody({6,
                                   precision,
                                   log2,
                                   [](NodeParams& p) {
                                       // These are the weights cv::cvtColor uses for RGBA2GRAY, so
                                       // both sides form the same sum; the fourth weight is not
                                       // set here.
                                       p.grayscale.weights[0] = 0.299f;
                                       p.grayscale.weights[1] = 0.587f;
                                       p.grayscale.weights[2] = 0.114f;
                                   },
                                   {colour}}));
            addKernelRow({.name = "hue saturation lightness " + c,
                          .log2Size = log2,
                          .bytesPerPixel = 2 * cb,
                          .goals = GoalScales,
                          .peerName = "cv::cvtColor HLS",
                          .peer = peerHsl(colour, log2, 0.6f, 0.3f, 0.55f)},
                         nodeBody({29,
                                   precision,
                                   log2,
                                   [](NodeParams& p) {
                                       // The same three numbers go to peerHsl above; the two
                                       // places have to change together, or the sides would adjust
                                       // the colour differently.
                                       p.hsl.hue = 0.6f;
                                       p.hsl.saturation = 0.3f;
                                       p.hsl.lightness = 0.55f;
                                   },
                                   {colour}}));
            addKernelRow(
                {.name = "channel shuffle " + c, .log2Size = log2, .bytesPerPixel = 3 * cb, .goals = GoalMemoryBound},
                nodeBody({7,
                          precision,
                          log2,
                          [](NodeParams& p) {
                              // Numbers above 3 lie beyond the four channels of one image, so both
                              // inputs are read; with the output that makes the 3 x cb of the row.
                              const uint8_t sources[4] = {2, 5, 0, 7};
                              for (int i = 0; i < 4; ++i) p.channelShuffle.channelSource[i] = sources[i];
                          },
                          {colour, colour}}));

            // Warps.
            const auto heightWarpFields = [](NodeParams& p) {
                // This lambda must capture nothing: smoothRows below stores it as a plain function
                // pointer, and only a captureless lambda converts to one. The same holds for
                // gradientBlurFields.
                atUnitSize(p.heightWarp);
                p.heightWarp.intensity = 0.05f;
            };
            const auto gradientBlurFields = [](NodeParams& p) {
                atUnitSize(p.gradientAlignedBlur);
                p.gradientAlignedBlur.intensity = 0.01f;
                p.gradientAlignedBlur.angle = 0.25f;
            };
            // Parity is added to the gray kinds used below, so the height warp is 14 for gray and
            // 15 for colour. It has to match the format beside it, or a gray node would be planned
            // over a colour image.
            for (const auto& [parity, format, name] : {std::tuple{0u, gray, g}, std::tuple{1u, colour, c}}) {
                // The peer moves each pixel by the slopes of its own random height as far as the
                // engine does: intensity x size x size / 256 pixels per unit of height difference.
                const float side = float(1u << log2);
                // In numbers, the peer's distance is 0.05 x 1024 x 1024 / 256 = 204.8 pixels at
                // side 1024 and sixteen times that, 3276.8, at 4096. The bytes are the source, the
                // output and the gray height map.
                addKernelRow({.name = "height warp " + name,
                              .log2Size = log2,
                              .bytesPerPixel = 2 * bytesOf(format) + gb,
                              .goals = GoalScales,
                              .peerName = "cv::remap WRAP",
                              .peer = peerRemap(format, log2, PeerRemap::Slopes, 0.05f * side * side / 256.0f)},
                             nodeBody({uint8_t(14 + parity), precision, log2, heightWarpFields, {format, gray}}));
                // The peer moves each pixel as far along the direction as the map's values do here.
                addKernelRow({.name = "directional warp " + name,
                              .log2Size = log2,
                              .bytesPerPixel = 2.0 * bytesOf(format) + 4,
                              .goals = GoalScales,
                              .peerName = "cv::remap WRAP",
                              .peer = peerRemap(format, log2, PeerRemap::Along, 0.05f * float(1u << log2))},
                             nodeBody({uint8_t(24 + parity),
                                       precision,
                                       log2,
                                       [](NodeParams& p) {
                                           // The map is L32f at both precisions, which is the
                                           // fixed 4 in the byte count. The peer gets 0.05 x side,
                                           // 51.2 pixels at 1024, so the intensity set here and
                                           // the peer's factor have to match.
                                           atUnitSize(p.directionalWarp);
                                           p.directionalWarp.intensity = 0.05f;
                                           p.directionalWarp.angle = 0.1f;
                                       },
                                       {format, PixelFormat::L32f}}));
                // The inputs stand the other way round from the warps: the gray map comes first
                // and the looked-up image second. The byte count has the map read and the output
                // written; the looked-up image is left out, as the lookup samples it along one
                // line.
                addKernelRow({.name = "axis lookup " + name,
                              .log2Size = log2,
                              .bytesPerPixel = bytesOf(format) + gb,
                              .goals = GoalScales,
                              .peerName = "cv::remap WRAP",
                              .peer = peerRemap(format, log2, PeerRemap::OneRow, 0)},
                             nodeBody({uint8_t(38 + parity),
                                       precision,
                                       log2,
                                       [](NodeParams& p) {
                                           p.axisLookup.wrap = kAxisLookupWrap;
                                           p.axisLookup.axis = 0;
                                           p.axisLookup.position = 0.5f;
                                       },
                                       {gray, format}}));
                // Filters.
                addKernelRow({.name = "sharpen " + name,
                              .log2Size = log2,
                              .bytesPerPixel = 2.0 * bytesOf(format),
                              .goals = GoalScales,
                              .peerName = "cv::filter2D 3x3",
                              .peer = peerSharpen(format, log2, 0.5f)},
                             nodeBody({uint8_t(26 + parity),
                                       precision,
                                       log2,
                                       [](NodeParams& p) {
                                           atUnitSize(p.sharpen);
                                           p.sharpen.intensity = 0.5f;
                                       },
                                       {format}}));
                // peerEmboss takes the angle first and the intensity second, 0.125 and 2.0, the
                // values also set on the node below. The extra gb in the count is the gray height
                // input.
                addKernelRow({.name = "emboss " + name,
                              .log2Size = log2,
                              .bytesPerPixel = 2 * bytesOf(format) + gb,
                              .goals = GoalScales,
                              .peerName = "cv::filter2D 3x3 + cv::add",
                              .peer = peerEmboss(format, gray, log2, 0.125f, 2.0f)},
                             nodeBody({uint8_t(16 + parity),
                                       precision,
                                       log2,
                                       [](NodeParams& p) {
                                           atUnitSize(p.emboss);
                                           p.emboss.intensity = 2.0f;
                                           p.emboss.angle = 0.125f;
                                           for (int i = 0; i < 4; ++i) {
                                               p.emboss.highlightColor[i] = 1.0f;
                                               p.emboss.shadowColor[i] = i == 3 ? 1.0f : 0.0f;
                                           }
                                       },
                                       {format, gray}}));
                // No peer blurs along a guide's gradient: the row stands beside the floor for the
                // bytes it must move at least, the source and the guide read once and the output
                // written (its scattered samples read many source lines more than once).
                addKernelRow({.name = "gradient-aligned blur " + name,
                              .log2Size = log2,
                              .bytesPerPixel = 2 * bytesOf(format) + gb,
                              .goals = GoalScales},
                             nodeBody({uint8_t(18 + parity), precision, log2, gradientBlurFields, {format, gray}}));
            }
            // The same warps of the colour format over a smooth height: the random fields above
            // send neighbouring pixels' samples far apart, a height map drawn or baked from a
            // surface keeps them close.
            if (log2 == 12) {
                // Built inside the precision loop because the last column needs cb and gb. The
                // kinds are the colour twins, 14 + 1 and 18 + 1, and the 0 gives the height warp
                // no byte count.
                const struct {
                    const char* name;
                    const char* suffix;
                    uint8_t kind;
                    void (*fields)(NodeParams&);
                    double bytesPerPixel;
                } smoothRows[] = {{"height warp ", ", smooth height", 15, heightWarpFields, 0},
                                  {"gradient-aligned blur ", ", smooth guide", 19, gradientBlurFields, 2 * cb + gb}};
                // sizeInName is off because the name already carries the size, placed ahead of the
                // suffix.
                for (const auto& r : smoothRows)
                    addKernelRow({.name = std::string(r.name) + c + " " + sizeName(log2) + r.suffix,
                                  .log2Size = log2,
                                  .bytesPerPixel = r.bytesPerPixel,
                                  .goals = GoalScales,
                                  .sizeInName = false},
                                 nodeBody({.kind = r.kind,
                                           .precision = precision,
                                           .log2Size = log2,
                                           .fields = r.fields,
                                           .inputs = {colour, gray},
                                           .smoothInputs = 2}));
            }
            // The strength 4.0 goes to the peer and to the node alike. One gray pixel read and one
            // colour pixel written make 2 + 4 = 6 bytes at 8-bit precision and 4 + 16 = 20 in
            // float.
            addKernelRow({.name = "normal map " + g + " to " + c,
                          .log2Size = log2,
                          .bytesPerPixel = gb + cb,
                          .goals = GoalScales,
                          .peerName = "cv::filter2D, magnitude",
                          .peer = peerNormalMap(gray, log2, 4.0f)},
                         nodeBody({37,
                                   precision,
                                   log2,
                                   [](NodeParams& p) {
                                       atUnitSize(p.normalMap);
                                       p.normalMap.intensity = 4.0f;
                                   },
                                   {gray}}));
            // Shared by both distance rows, so the dense mask and the 64-seed mask are measured
            // with the same metric and reach. The second row's body keeps its own copy of this
            // closure.
            const auto distanceFields = [](NodeParams& p) {
                atUnitSize(p.distance);
                p.distance.metric = DistanceEuclidean;
                p.distance.maxDistance = 0.25f;
            };
            // cv::distanceTransform takes an 8-bit mask, and the peer is set beside the 8-bit
            // precision alone; the float row has an empty name and an empty peer.
            addKernelRow({.name = "distance " + g,
                          .log2Size = log2,
                          .goals = GoalBeatsPeer | GoalScales,
                          .peerName = eightBit ? "cv::distanceTransform L2 5x5" : "",
                          .peer = eightBit ? peerDistance(log2) : PeerSide()},
                         nodeBody({42, precision, log2, distanceFields, {gray}}));
            // The random mask above makes every other pixel a seed; the peer's mask has 64.
            if (eightBit)
                addKernelRow({.name = "distance " + g + " " + sizeName(log2) + ", 64 seeds",
                              .log2Size = log2,
                              .goals = GoalScales,
                              .peerName = "cv::distanceTransform L2 5x5",
                              .peer = peerDistance(log2),
                              .sizeInName = false},
                             [log2, distanceFields](EngineFixture& fixture) {
                                 // The parameters are built by hand because nodeBody is told just
                                 // the formats of its inputs, while this row needs the particular
                                 // image from fewSeedsMask. Kind 42 is the same distance node as
                                 // above, and the L16 mask fits the 8-bit working set.
                                 NodeParams params;
                                 setNodeHead(&params, 42, log2, 0);
                                 distanceFields(params);
                                 fixture.planAndFinish(&params, fewSeedsMask(fixture, log2));
                             });
        }
    }
}

}  // namespace

// The groups hand nothing to one another, so a new one can be called at any point here; the
// sequence just sets the order in which rows are added.
void addKernelRows() {
    addResampleRows();
    addBlendRows();
    addBlurRows();
    addConversionRows();
    addBlockEncodeRows();
    addFamilyRows();
}

}  // namespace velnorath::bench
