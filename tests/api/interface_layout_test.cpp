// Pins the byte layout of every record that crosses the interface. The checks are compile-time:
// this file fails to build when a record moves.
#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <cstddef>

// The message joins the two names, so a moved field is reported as, for example,
// "VelnorathTextureRecord.width".
#define VELNORATH_PIN(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)

// The size is pinned besides the offsets because a field appended at the end moves no earlier one;
// only the total shows it, unless it fits into tail padding.
static_assert(sizeof(VelnorathRuntimeSettings) == 112);
VELNORATH_PIN(VelnorathRuntimeSettings, processors, 4);
VELNORATH_PIN(VelnorathRuntimeSettings, memoryLimitA, 72);
VELNORATH_PIN(VelnorathRuntimeSettings, memoryLimitB, 80);

static_assert(sizeof(VelnorathInputImageRecord) == 32);
VELNORATH_PIN(VelnorathInputImageRecord, pixels, 0);
VELNORATH_PIN(VelnorathInputImageRecord, channelOrder, 13);
VELNORATH_PIN(VelnorathInputImageRecord, width, 16);
VELNORATH_PIN(VelnorathInputImageRecord, height, 20);
VELNORATH_PIN(VelnorathInputImageRecord, format, 24);
VELNORATH_PIN(VelnorathInputImageRecord, mipCount, 25);

// An offset of 8 for width and 10 for height leaves two bytes for the width, after an eight-byte
// buffer pointer.
static_assert(sizeof(VelnorathTextureRecord) == 16);
VELNORATH_PIN(VelnorathTextureRecord, buffer, 0);
VELNORATH_PIN(VelnorathTextureRecord, width, 8);
VELNORATH_PIN(VelnorathTextureRecord, height, 10);
VELNORATH_PIN(VelnorathTextureRecord, format, 12);
VELNORATH_PIN(VelnorathTextureRecord, channelOrder, 13);
VELNORATH_PIN(VelnorathTextureRecord, mipCount, 14);

// Only the size is pinned here; it is also the step from one element to the next in an array of
// these records.
static_assert(sizeof(VelnorathOutputBufferDescriptor) == 8);

static_assert(sizeof(VelnorathGraphDesc) == 12);
VELNORATH_PIN(VelnorathGraphDesc, inputCount, 4);
VELNORATH_PIN(VelnorathGraphDesc, formatVersion, 8);
VELNORATH_PIN(VelnorathGraphDesc, target, 10);

static_assert(sizeof(VelnorathOutputDesc) == 24);
VELNORATH_PIN(VelnorathOutputDesc, width, 4);
VELNORATH_PIN(VelnorathOutputDesc, height, 8);
VELNORATH_PIN(VelnorathOutputDesc, format, 12);
VELNORATH_PIN(VelnorathOutputDesc, mipCount, 13);
VELNORATH_PIN(VelnorathOutputDesc, state, 16);
VELNORATH_PIN(VelnorathOutputDesc, valueType, 20);

static_assert(sizeof(VelnorathInputDesc) == 16);
VELNORATH_PIN(VelnorathInputDesc, valueType, 4);
VELNORATH_PIN(VelnorathInputDesc, values, 8);

// The caller provides this record and the engine fills it in, so a larger one would be written
// past the end of the memory of a host built with the old size.
static_assert(sizeof(VelnorathVersionRecord) == 64);
VELNORATH_PIN(VelnorathVersionRecord, platform, 8);
VELNORATH_PIN(VelnorathVersionRecord, major, 16);
VELNORATH_PIN(VelnorathVersionRecord, minor, 20);
VELNORATH_PIN(VelnorathVersionRecord, patch, 24);
VELNORATH_PIN(VelnorathVersionRecord, extra, 32);
VELNORATH_PIN(VelnorathVersionRecord, buildDate, 40);
VELNORATH_PIN(VelnorathVersionRecord, buildNumber, 48);
// Pinning the reserved field as well accounts for the four bytes between buildNumber and
// apiVersion.
VELNORATH_PIN(VelnorathVersionRecord, reserved52, 52);
VELNORATH_PIN(VelnorathVersionRecord, apiVersion, 56);
VELNORATH_PIN(VelnorathVersionRecord, formatVersion, 60);

// 36 is not a multiple of 8, so the record's alignment is at most four; a member needing
// eight-byte alignment would change the size.
static_assert(sizeof(VelnorathCacheMapRecord) == 36);
VELNORATH_PIN(VelnorathCacheMapRecord, version, 4);
VELNORATH_PIN(VelnorathCacheMapRecord, nonEmpty, 8);
VELNORATH_PIN(VelnorathCacheMapRecord, nodePairCount, 16);
VELNORATH_PIN(VelnorathCacheMapRecord, valuePairCount, 20);
VELNORATH_PIN(VelnorathCacheMapRecord, invalidateCount, 24);
VELNORATH_PIN(VelnorathCacheMapRecord, conditionalBytes, 28);
VELNORATH_PIN(VelnorathCacheMapRecord, overrideBytes, 32);

static_assert(sizeof(VelnorathFontData) == 16);
// The offsets leave four bytes for byteSize, from 8 up to faceIndex at 12.
VELNORATH_PIN(VelnorathFontData, byteSize, 8);
VELNORATH_PIN(VelnorathFontData, faceIndex, 12);
