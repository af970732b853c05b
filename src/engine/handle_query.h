// What a loaded graph offers and what it delivered: the graph's counts, the description of each
// output and input, the image an image input expects, and the finished textures and numeric values
// of the outputs. The exported functions check their arguments first; these fill the records.
#pragma once

#include <velnorath/velnorath.h>

#include <cstdint>

#include "engine/handle.h"

namespace velnorath {

// Value words a numeric output delivers (1-4); 0 for images, pointers, fonts and unknown codes.
uint32_t numericValueWords(uint32_t valueType);

// The outputs a GetOutputs call reads: index of the first and their number, or the error code of
// the selection (UnknownOutputId, IndexOutOfRange, InvalidArgument for none).
struct OutputSelection {
    VelnorathErrorCode result;
    uint64_t first;
    uint64_t count;
};
OutputSelection selectOutputs(const Handle* handle, uint32_t flags, uint32_t first, uint32_t count);

// Under the output mutex: with NumericValue the value words of the one selected output (its state
// unchanged), else the TextureRecord of each selected output in order, each one then taken. The
// first failure ends the walk (TypeMismatch, OutputNotReady); textures copied before it stay taken.
VelnorathErrorCode takeOutputs(Handle* handle, uint32_t flags, const OutputSelection& selection, void* out);

void describeGraph(const Handle* handle, VelnorathGraphDesc* desc);
// Writes 24 bytes, or only the first 20 when the context's API version is below 0x10008.
void describeOutput(Handle* handle, uint64_t index, VelnorathOutputDesc* desc);
void describeInput(const Handle* handle, uint64_t index, VelnorathInputDesc* desc);
// NotImageInput, UnusedImageInput or Success with the record filled from the first dependent node.
VelnorathErrorCode describeInputImage(const Handle* handle, uint64_t index, VelnorathInputImageRecord* desc);

}  // namespace velnorath
