// The job builder: how node planners and output conversion make images and queue kernel tasks. It
// makes the node's result image, fetches inputs in the node's working format and size, copies,
// converts pixel formats, changes sizes by powers of two, exports into the host's row layout and
// makes the small scratch images that carry matrices and parameter blocks to kernels.
//
// Reference rule: every image slot of a task holds one reference from newKernelTask until the task
// is released after its batch; whoever creates an image drops its creator reference right after
// queueing the last task that names it; an image returned to a caller carries one reference for it.
// Pixel memory is attached when the batch that writes an image is flushed, so a chain of
// intermediate images costs no memory until it runs.
//
// NOTE: runs on the evaluating thread only (the render thread, or the host's thread when rendering
// synchronously). Queued tasks may already run on workers while a planner goes on, so nothing
// writes an image's pixels on this thread after queueing a task that reads them.
#pragma once

#include <cstdint>

struct VelnorathContext;
struct VelnorathHandle;

namespace velnorath {

using Context = VelnorathContext;
using Handle = VelnorathHandle;
struct ImageBuffer;
struct KernelTask;
struct NodeEvaluation;
struct NodeParamHeader;

// The op code of a size step by 4 + sx + 3 * sy, sx and sy the log2 steps (-1, 0 or 1) in x and y;
// the mixed-sign cells and the centre are never selected and hold 0.
extern const uint32_t ResampleStepTable[9];

// ResampleParams flags a planner gives resampleToSize (no wrap on either axis, interpolate), and
// those of output conversion (the mip chain wraps).
inline constexpr uint32_t kPlannerResampleFlags = 7;
inline constexpr uint32_t kOutputResampleFlags = 4;

// The working format of a node image (WorkingFormatTable): 8-bit L16 / Rgba8, 16-bit L16 /
// Rgba32f, float L32f / Rgba32f, by the kind's parity.
uint8_t workingFormatOf(const NodeParamHeader* head);
// The node's log2 width and height, each clamped to 4..14.
void clampedNodeSize(const NodeParamHeader* head, uint8_t* log2Width, uint8_t* log2Height);

// A record from the context's pool: no pixel memory, one reference. Null when the pool has none.
ImageBuffer* newImage(Handle* handle, uint32_t log2Width, uint32_t log2Height, uint32_t format);
// Drops one reference (nothing for null and NullImage).
void dropImage(Handle* handle, ImageBuffer* image);
// A new image whose pixel memory is attached and zero-filled at once; one reference. Null only
// when no record could be had; without memory it comes back without data (kernels then read it as
// zero tiles).
ImageBuffer* newClearedImage(Handle* handle, uint32_t log2Width, uint32_t log2Height, uint32_t format);
// The node's result image: its clamped size in its working format, one reference, no pixel memory.
ImageBuffer* createNodeOutputImage(Context* context, const NodeParamHeader* head);
// A cleared image of the node's size and working format (newClearedImage).
ImageBuffer* newClearedNodeImage(Handle* handle, const NodeParamHeader* head);
// An 8 x 8 Rgba8 image with its 256 bytes attached at once (zeroed), to carry an AffineMatrix8 or a
// parameter block to a kernel. Null when no record or memory could be had.
ImageBuffer* makeScratchImage(Handle* handle);

// A task of the context's pool with the op code, its kernel, class 0, the output and the inputs
// (NullImage for each null one), and one reference taken on every present image. Null when the pool
// has no record; then no reference is taken. The caller writes the parameter record and edge-mode
// word and then hands the task to submitKernelTask (node_buffers.h).
KernelTask* newKernelTask(Handle* handle, uint32_t opCode, ImageBuffer* output, ImageBuffer* input0 = nullptr,
                          ImageBuffer* input1 = nullptr, ImageBuffer* input2 = nullptr);
// newKernelTask then submitKernelTask, for a task without parameters. False when no task record
// could be had (nothing is queued then), or when a batch flushed on the way got no pixel memory.
bool queueKernelTask(Handle* handle, uint32_t opCode, ImageBuffer* output, ImageBuffer* input0 = nullptr,
                     ImageBuffer* input1 = nullptr, ImageBuffer* input2 = nullptr);

// The steps below return false (or null) when a record or task could not be had, or a batch flushed
// on the way got no pixel memory: the target is then not (or not rightly) written, and the caller
// must not use it as if it held the pixels.

// Same-size copy (0x0f20 + variant of the source).
bool copyImageTask(Handle* handle, ImageBuffer* target, ImageBuffer* source);
// Per-tile pixel-format conversion (0x0608); both images have one size.
bool convertFormatTask(Handle* handle, ImageBuffer* target, ImageBuffer* source);
// Export into the host's row layout (0x0604 + variant of the source), converted to the target's
// format when it has another (as 0x0608 converts exported rows). Without a target a new record
// of the source's size in (source format & 31) | HostLayoutFlag is made; the target is returned,
// a new one with the caller's reference. Null when no record or task could be had (a new target is
// then dropped).
ImageBuffer* exportLinearTask(Handle* handle, ImageBuffer* target, ImageBuffer* source);
// Queues the 2x steps that bring source to target's log2 size, reductions first; one same-size copy
// when the sizes are equal. flags is the enlargements' ResampleParams word (NoWrapX 1, NoWrapY 2,
// interpolate 4). Both images in the engine's layout.
bool resampleToSize(Handle* handle, ImageBuffer* target, ImageBuffer* source, uint32_t flags);
// An image of the given format byte and log2 size with the source's pixels: the source itself with
// one more reference when both match, else a new image filled by conversion and size steps, the
// size change running in whichever of the two formats has the greater code. Null for a null source
// and when a step could not be queued.
ImageBuffer* convertImage(Handle* handle, ImageBuffer* source, uint32_t format, uint32_t log2Width,
                          uint32_t log2Height);

// The image of input slot i as a planner reads it: the nested record's resultImage, the slot's
// image, or null. No reference is taken.
ImageBuffer* inputImageOf(const NodeEvaluation* e, uint32_t i);
// Input i in the node's working format and clamped size; one reference for the caller. An absent
// input comes back as a zero-filled image of that size and format, so a planner never hands a
// missing image to a kernel that reads pixels; null only when no record could be had.
ImageBuffer* fetchInputImage(Handle* handle, const NodeEvaluation* e, uint32_t i);
// The same in the given format.
ImageBuffer* fetchInputImageAs(Handle* handle, const NodeEvaluation* e, uint32_t i, uint32_t format);
// Input slot 1 in the given format at its own size (the node's size when absent).
ImageBuffer* fetchInputImageOwnSize(Handle* handle, const NodeEvaluation* e, uint32_t format);

}  // namespace velnorath
