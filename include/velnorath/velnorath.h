/*
 * velnorath: a CPU rendering engine for procedural material graphs.
 *
 * A host opens a context, loads compiled graphs into handles, sets their inputs, asks for
 * outputs, lets the engine render (synchronously or on a render thread of the handle's own)
 * and takes back textures and numeric values. Every function returns a VelnorathErrorCode,
 * 0 being success, except where its comment says otherwise. Nothing is logged, nothing is read
 * from files or the environment, and every allocation goes through the host's allocation
 * callbacks when they are installed.
 *
 * This header is plain C99 and uses fixed-width types only.
 */
#ifndef VELNORATH_VELNORATH_H
#define VELNORATH_VELNORATH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VELNORATH_API __attribute__((visibility("default")))
#else
#define VELNORATH_API
#endif

/* ---------------------------------------------------------------------------------------------
 * Objects
 * ------------------------------------------------------------------------------------------- */

/* A context: worker pool, allocator, host callbacks and the handles loaded into it. */
typedef struct VelnorathContext VelnorathContext;
/* A handle: one compiled graph loaded into a context. */
typedef struct VelnorathHandle VelnorathHandle;

/* The API version that VelnorathContextInit asks for, and the version this engine implements. */
#define VELNORATH_API_VERSION_DEFAULT 0x10000u
#define VELNORATH_API_VERSION 0x1000Bu

/* ---------------------------------------------------------------------------------------------
 * Error codes
 * ------------------------------------------------------------------------------------------- */

typedef uint32_t VelnorathErrorCode;
enum {
    VelnorathSuccess = 0,
    VelnorathIndexOutOfRange = 1,
    VelnorathBadDataHeader = 2,
    VelnorathTargetMismatch = 3,
    VelnorathFormatVersionMismatch = 4,
    VelnorathDataNotAligned = 6,
    VelnorathInvalidContext = 7,
    VelnorathInvalidHandle = 9,
    VelnorathHandleRunning = 10,
    VelnorathTypeMismatch = 12,
    VelnorathContextPoolFull = 15,
    VelnorathInvalidArgument = 16,
    VelnorathOutputNotReady = 18,
    VelnorathCpuUnsupported = 19,
    VelnorathWaiterPresent = 21,
    VelnorathEmptyOutputList = 22,
    VelnorathUnknownOutputId = 23,
    VelnorathStatesLost = 24,
    VelnorathNotImageInput = 25,
    VelnorathUnusedImageInput = 26,
    VelnorathCacheMapMismatch = 28,
    VelnorathEmptyCacheMap = 29,
    VelnorathApiVersionMismatch = 30,
    VelnorathInvalidInitFlags = 31,
    VelnorathGraphHeaderMismatch = 32,
    VelnorathCpuLevelUnsupported = 33,
    VelnorathInputValueRejected = 34,
    VelnorathOutOfMemory = 35,           /* an allocation failed; nothing was changed */
    VelnorathSystemResourceFailure = 36, /* a thread, semaphore or executable mapping could not be made */
    VelnorathMalformedGraph = 37,        /* a count, offset or index of the graph lies outside its data */
    VelnorathContextBusy = 38            /* the context still has handles, or is rendering */
};

/* ---------------------------------------------------------------------------------------------
 * Host callbacks, installed with VelnorathContextSetCallback(context, slot, function)
 * ------------------------------------------------------------------------------------------- */

typedef int32_t VelnorathCallbackSlot;
enum {
    VelnorathProgressCallbackSlot = 0,
    VelnorathReservedCallbackSlot1 = 1, /* stored, never called */
    VelnorathOutputReadyCallbackSlot = 2,
    VelnorathBudgetExceededCallbackSlot = 3,
    VelnorathJobDoneCallbackSlot = 4,
    VelnorathAllocCallbackSlot = 5,
    VelnorathFreeCallbackSlot = 6,
    VelnorathReservedCallbackSlot7 = 7, /* stored, never called */
    VelnorathOutputBufferCallbackSlot = 8,
    VelnorathInputImageAcquireCallbackSlot = 9,
    VelnorathInputImageReleaseCallbackSlot = 10,
    VelnorathNodeBufferCallbackSlot = 11,
    VelnorathNodeDoneCallbackSlot = 12,
    VelnorathCallbackSlotCount = 13
};

/* Events of the node-buffer callback. */
enum {
    VelnorathNodeBufferAllocated = 1,  /* the host takes a copy of the node's pixels during the call */
    VelnorathNodeBufferReleased = 4,   /* the engine no longer needs the host's copy */
    VelnorathNodeBufferReallocated = 6 /* the host puts its copy back into the given buffer */
};

typedef struct VelnorathOutputBufferDescriptor VelnorathOutputBufferDescriptor;
typedef struct VelnorathInputImageRecord VelnorathInputImageRecord;

/* Slot 0: before each step of a render job; the node reached and the end of the job's range,
 * both counted from the range's first node. */
typedef void (*VelnorathProgressCallback)(VelnorathHandle* handle, uint32_t current, uint32_t end);
/* Slot 2: an output became ready; the job's user data. */
typedef void (*VelnorathOutputReadyCallback)(VelnorathHandle* handle, uint32_t outputIndex, uint64_t userData);
/* Slot 3: eviction left a usage above its limit, counting the buffer an allocation is about to
 * make (so a buffer larger than the limit on its own always reports): 0 for memory limit A, 16 for
 * limit B. */
typedef void (*VelnorathBudgetExceededCallback)(VelnorathHandle* handle, uint32_t limit);
/* Slot 4: a render job ended, or one change of an input-change job was applied. */
typedef void (*VelnorathJobDoneCallback)(VelnorathHandle* handle, uint64_t userData);
/* Slot 5: every engine allocation; alignment is 8, 16 or 64. */
typedef void* (*VelnorathAllocCallback)(uint64_t size, uint64_t alignment);
/* Slot 6: every engine free of a block from slot 5. */
typedef void (*VelnorathFreeCallback)(void* block);
/* Slot 8: the buffer for one mip level of an image output, or null to let the engine allocate. */
typedef void* (*VelnorathOutputBufferCallback)(VelnorathHandle* handle, uint64_t userData, uint32_t outputIndex,
                                               uint32_t mipLevel, VelnorathOutputBufferDescriptor* descriptor,
                                               uint64_t byteSize, uint64_t alignment);
/* Slot 9: before an image input is read for a node. *record is the record given with the input's
 * value; the host may point it at another record, or fill `expected` (pre-filled with the node's
 * size, its working format's code and mip count 1) and set *record to null, in which case no release
 * call follows. The engine copies the 32 bytes of whichever record it ends with and never writes
 * the host's records or pixels. inputIndex and userData name the first input whose value words are
 * the node's, with the user data of the input's value in effect; when no input has them, inputIndex
 * is the graph's input count and userData 0 (the same for slot 10). */
typedef void (*VelnorathInputImageAcquireCallback)(VelnorathHandle* handle, uint64_t userData, uint32_t inputIndex,
                                                   VelnorathInputImageRecord** record,
                                                   VelnorathInputImageRecord* expected);
/* Slot 10: every kernel that reads the image's pixels has finished; record is the one slot 9 left
 * (or the one given with the value). Called also when the image proved unusable and the node took
 * its fallback colour. */
typedef void (*VelnorathInputImageReleaseCallback)(VelnorathHandle* handle, uint64_t userData, uint32_t inputIndex,
                                                   VelnorathInputImageRecord* record);
/* Slot 11: a node image handed to the host, released, or fetched back. */
typedef void (*VelnorathNodeBufferCallback)(VelnorathHandle* handle, uint32_t event, uint64_t nodeIndex, void* data,
                                            uint64_t byteSize);
/* Slot 12: before (phase 0) and after (phase 1) each evaluated node. */
typedef void (*VelnorathNodeDoneCallback)(VelnorathHandle* handle, uint64_t userData, uint32_t phase,
                                          uint32_t nodeIndex);

/* ---------------------------------------------------------------------------------------------
 * Records that cross the interface
 * ------------------------------------------------------------------------------------------- */

/* Settings of HandleInit and SwitchHard (112 bytes, copied, never kept by pointer). */
typedef struct VelnorathRuntimeSettings {
    uint32_t reserved0;
    /* One byte per processor core, core 0 first: 1 = do not use. Core 0 set to 1 pauses rendering. */
    uint8_t processors[32];
    uint8_t reserved36[36];
    uint64_t memoryLimitA; /* bytes of node images; 0 = unlimited */
    uint64_t memoryLimitB; /* 0 = unlimited */
    uint8_t reserved88[24];
} VelnorathRuntimeSettings;

/* Value types of inputs and outputs. */
typedef uint32_t VelnorathValueType;
enum {
    VelnorathTypeFloat = 0,
    VelnorathTypeFloat2 = 1,
    VelnorathTypeFloat3 = 2,
    VelnorathTypeFloat4 = 3,
    VelnorathTypeInt = 4,
    VelnorathTypeImage = 5,
    /* An address the graph reads through; the host keeps the memory alive while the graph renders.
     * A shape command list given this way has no length: it must be terminated by the end command
     * (a word whose low byte is 0), and the engine reads it up to that word. A null pointer draws no
     * shapes. */
    VelnorathTypePointer = 6,
    VelnorathTypeFont = 7,
    VelnorathTypeInt2 = 8,
    VelnorathTypeInt3 = 9,
    VelnorathTypeInt4 = 10
};

/* Pixel formats of outputs and input images (looked up after masking with 0x5F). */
enum {
    VelnorathFormatRgba8 = 0x00,
    VelnorathFormatL8 = 0x0C,
    VelnorathFormatRgba16 = 0x10,
    VelnorathFormatL16 = 0x1C,
    VelnorathFormatRgba32f = 0x40,
    VelnorathFormatL32f = 0x4C,
    VelnorathFormatRgba16f = 0x50,
    VelnorathFormatL16f = 0x5C,
    VelnorathFormatBc1 = 0x01,
    VelnorathFormatBc2 = 0x05,
    VelnorathFormatBc3 = 0x0D,
    VelnorathFormatBc4 = 0x19,
    VelnorathFormatBc5 = 0x15,
    /* Input images only: a baseline JPEG stream. Its size comes from its frame header; it has no
     * length, so it must end with its EOI marker, and no more than 32 MiB of it are read. */
    VelnorathFormatJpeg = 0x02
};

/* A font given as the value of a font input. */
typedef struct VelnorathFontData {
    const void* bytes;
    uint32_t byteSize;
    uint32_t faceIndex;
} VelnorathFontData;

/* The host's description of an input image (32 bytes). */
struct VelnorathInputImageRecord {
    const void* pixels; /* rows in the host's order, or a compressed stream: BC blocks in rows of
                         * ceil(width / 4) blocks, ceil(height / 4) rows, or a JPEG stream */
    uint8_t reserved8[5];
    uint8_t channelOrder; /* 8-bit formats: four 2-bit source byte indices (R in bits 0-1); 0xE4 =
                           * identity, 0 taken as 0xE4; index 3 of a three-byte pixel reads 0 */
    uint8_t reserved14[2];
    uint32_t width;  /* at most 32768 each; a larger side, or more bytes than memory limit A once the */
    uint32_t height; /* sides are rounded up to powers of two, gives the node its fallback colour */
    uint8_t format; /* a VelnorathFormat* code */
    uint8_t mipCount;
    uint8_t reserved26[6];
};

/* A finished texture (16 bytes). Free an engine buffer with VelnorathContextTextureRelease. An output
 * of a render during which an allocation of the context got no memory is delivered failed: buffer
 * null and mipCount 0 (host buffers it was given then hold no valid level); the node images of that
 * render are not kept, so a later request renders them anew. */
typedef struct VelnorathTextureRecord {
    void* buffer; /* every level back to back; null when the host supplied the level buffers */
    uint16_t width;
    uint16_t height;
    uint8_t format;
    uint8_t channelOrder; /* 0xE4 for uncompressed colour, 0 for one-channel and block formats */
    uint8_t mipCount;
    uint8_t reserved15;
} VelnorathTextureRecord;

/* The fifth argument of the output-buffer callback: in, the tight row pitch of the level; out,
 * the pitch of the host's buffer, never below the tight one. */
struct VelnorathOutputBufferDescriptor {
    uint64_t rowPitch;
};

/* HandleGetDesc (12 bytes). */
typedef struct VelnorathGraphDesc {
    uint32_t outputCount;
    uint32_t inputCount;
    uint16_t formatVersion;
    uint8_t target;
    uint8_t reserved11;
} VelnorathGraphDesc;

/* HandleGetOutputDesc (24 bytes; contexts of an API version below 0x10008 get the first 20). */
typedef struct VelnorathOutputDesc {
    uint32_t id;
    uint32_t width; /* 0 for numeric outputs and outputs without a fixed size */
    uint32_t height;
    uint8_t format;   /* 0xFF for numeric outputs */
    uint8_t mipCount; /* 0 = full chain */
    uint16_t reserved14;
    uint32_t state; /* 0 none, 1 ready, 2 taken */
    VelnorathValueType valueType;
} VelnorathOutputDesc;

/* HandleGetInputDesc (16 bytes). */
typedef struct VelnorathInputDesc {
    uint32_t id;
    VelnorathValueType valueType;
    const uint32_t* values; /* the input's value words inside the handle */
} VelnorathInputDesc;

/* GetCurrentVersion(Impl) (64 bytes). */
typedef struct VelnorathVersionRecord {
    uint32_t target; /* 19 from GetCurrentVersionImpl with API version 0x10001 or later, else 0 */
    uint32_t reserved4;
    const char* platform; /* "SSE2" */
    uint32_t major;
    uint32_t minor;
    uint32_t patch;
    uint32_t reserved28;
    const char* extra;     /* empty */
    const char* buildDate; /* the configure date, "Mmm d yyyy" */
    uint32_t buildNumber;
    uint32_t reserved52;    /* 0; from API version 0x10001 */
    uint32_t apiVersion;    /* from API version 0x10001 */
    uint32_t formatVersion; /* 14; from API version 0x10008 */
} VelnorathVersionRecord;

/* The head of a cache-transfer map; the node pairs, value pairs, invalidated nodes, conditional
 * list and override list follow it without gaps. The map carries its own lengths and
 * velnorathHandleTransferCache takes no byte size: it reads 36 + 8 * nodePairCount +
 * 8 * valuePairCount + 4 * invalidateCount + conditionalBytes + overrideBytes bytes from the head on.
 * A host that reads a map from a file checks that total against the bytes it read before it passes
 * the map; the engine cannot. */
typedef struct VelnorathCacheMapRecord {
    uint32_t magic;   /* 0x434D4150 */
    uint32_t version; /* high 16 bits 0x0001 */
    uint32_t nonEmpty;
    uint32_t reserved12;
    uint32_t nodePairCount;
    uint32_t valuePairCount;
    uint32_t invalidateCount;
    uint32_t conditionalBytes;
    uint32_t overrideBytes;
} VelnorathCacheMapRecord;

#define VELNORATH_CACHE_MAP_MAGIC 0x434D4150u

/* ---------------------------------------------------------------------------------------------
 * Flags
 * ------------------------------------------------------------------------------------------- */

enum {
    VelnorathOutputsById = 0x2,         /* PushOutputs: the list holds output ids */
    VelnorathCompletionOnly = 0x800,    /* PushOutputs: render nothing, only report the job done */
    VelnorathListByReference = 0x1000,  /* PushOutputs: the list is read when the job is built */
    VelnorathResetQueuedInputs = 0x800, /* PushSetInput */
    VelnorathStartAsynchronous = 0x1,   /* HandleStart */
    VelnorathStartKeepWaiting = 0x2,    /* HandleStart */
    VelnorathGetOutputsById = 0x2,      /* HandleGetOutputs */
    VelnorathGetOutputsNumericValue = 0x10
};

/* HandleGetState bits. */
enum {
    VelnorathStateRunning = 0x1,
    VelnorathStateAsynchronous = 0x2,
    VelnorathStateKeepWaiting = 0x4,
    VelnorathStateNoJob = 0x8,
    VelnorathStatePaused = 0x10,
    VelnorathStateCommandsQueued = 0x20
};

/* ---------------------------------------------------------------------------------------------
 * Contexts
 * ------------------------------------------------------------------------------------------- */

/* The same as VelnorathContextInitImpl(result, ignored, 0x10000, 0xFFFFFFFF). */
VELNORATH_API VelnorathErrorCode velnorathContextInit(VelnorathContext** result, void* ignored);
VELNORATH_API VelnorathErrorCode velnorathContextInitImpl(VelnorathContext** result, void* ignored, uint32_t apiVersion,
                                                          uint32_t flags);
/* Every handle of the context must have been released first. */
VELNORATH_API VelnorathErrorCode velnorathContextRelease(VelnorathContext* context);
VELNORATH_API VelnorathErrorCode velnorathContextSetCallback(VelnorathContext* context, VelnorathCallbackSlot slot,
                                                             void* function);
VELNORATH_API VelnorathErrorCode velnorathContextMemoryFree(VelnorathContext* context, void* block);
/* Frees a delivered texture's buffer. Textures are released before their context: on a context
 * already released the call returns InvalidContext and frees nothing. */
VELNORATH_API VelnorathErrorCode velnorathContextTextureRelease(VelnorathContext* context,
                                                                VelnorathTextureRecord* texture);
VELNORATH_API VelnorathErrorCode velnorathContextRestoreStates(VelnorathContext* context);
/* Always null: the engine renders on the CPU. */
VELNORATH_API void* velnorathContextGetOpaqueGraphicsDevice(VelnorathContext* context);

/* ---------------------------------------------------------------------------------------------
 * Handles
 * ------------------------------------------------------------------------------------------- */

/* data: the compiled graph, 16-byte aligned, kept unchanged by the host until HandleRelease.
 * settings may be null (every processor, no memory limits). */
VELNORATH_API VelnorathErrorCode velnorathHandleInit(VelnorathHandle** result, VelnorathContext* context,
                                                     const void* data, uint64_t size,
                                                     const VelnorathRuntimeSettings* settings);
/* Frees the handle and everything it holds; jobs still queued are dropped without their job-done
 * callback. A running handle returns HandleRunning; a call from a callback inside a render of the
 * handle's context returns ContextBusy (that render's queued kernels share the context's batch). */
VELNORATH_API VelnorathErrorCode velnorathHandleRelease(VelnorathHandle* handle);
/* Moves what source has computed into destination, as the map says. Both handles belong to one
 * context (InvalidHandle otherwise) and are idle; a call from a callback inside a render of that
 * context returns ContextBusy. The map's lists are checked against both graphs before anything
 * changes: node indices, value offsets and list lengths that do not fit them, and a value pair that
 * fills an image or pointer input from anything but a source input of the same type, give
 * CacheMapMismatch. The map's length against the host's buffer is not checked (see
 * VelnorathCacheMapRecord). */
VELNORATH_API VelnorathErrorCode velnorathHandleTransferCache(VelnorathHandle* destination, VelnorathHandle* source,
                                                              const VelnorathCacheMapRecord* map);
VELNORATH_API VelnorathErrorCode velnorathHandleSetMaxNodeSize(VelnorathHandle* handle, uint32_t log2Width,
                                                               uint32_t log2Height);
VELNORATH_API VelnorathErrorCode velnorathHandleSetUserData(VelnorathHandle* handle, uint64_t value);
VELNORATH_API VelnorathErrorCode velnorathHandleGetUserData(VelnorathHandle* handle, uint64_t* value);
/* The handle's context; null for a null handle. */
VELNORATH_API VelnorathContext* velnorathHandleGetParentContext(VelnorathHandle* handle);

/* ---------------------------------------------------------------------------------------------
 * Work and control
 * ------------------------------------------------------------------------------------------- */

VELNORATH_API VelnorathErrorCode velnorathHandlePushOutputs(VelnorathHandle* handle, uint32_t flags,
                                                            const uint32_t* list, uint32_t count, uint64_t userData);
VELNORATH_API VelnorathErrorCode velnorathHandlePushSetInput(VelnorathHandle* handle, uint32_t flags,
                                                             uint32_t inputIndex, VelnorathValueType type,
                                                             const void* value, uint64_t userData);
VELNORATH_API VelnorathErrorCode velnorathHandleFlush(VelnorathHandle* handle);
VELNORATH_API VelnorathErrorCode velnorathHandleStart(VelnorathHandle* handle, uint32_t startFlags);
VELNORATH_API VelnorathErrorCode velnorathHandleStop(VelnorathHandle* handle, uint32_t noWait);
VELNORATH_API VelnorathErrorCode velnorathHandleSwitchHard(VelnorathHandle* handle, uint32_t mode,
                                                           const VelnorathRuntimeSettings* now,
                                                           const VelnorathRuntimeSettings* later,
                                                           uint32_t timeBudgetMicros);
VELNORATH_API VelnorathErrorCode velnorathHandleSyncSetLabel(VelnorathHandle* handle, uint64_t label);
VELNORATH_API VelnorathErrorCode velnorathHandleSyncGetLabel(VelnorathHandle* handle, uint64_t* label);
VELNORATH_API VelnorathErrorCode velnorathHandleGetState(VelnorathHandle* handle, uint64_t* jobUserData,
                                                         uint32_t* state);

/* ---------------------------------------------------------------------------------------------
 * Results and descriptions
 * ------------------------------------------------------------------------------------------- */

/* out: count VelnorathTextureRecords, or up to four 32-bit value words with
 * VelnorathGetOutputsNumericValue. */
VELNORATH_API VelnorathErrorCode velnorathHandleGetOutputs(VelnorathHandle* handle, uint32_t flags, uint32_t first,
                                                           uint32_t count, void* out);
VELNORATH_API VelnorathErrorCode velnorathHandleGetDesc(VelnorathHandle* handle, VelnorathGraphDesc* desc);
VELNORATH_API VelnorathErrorCode velnorathHandleGetOutputDesc(VelnorathHandle* handle, uint32_t index,
                                                              VelnorathOutputDesc* desc);
VELNORATH_API VelnorathErrorCode velnorathHandleGetInputDesc(VelnorathHandle* handle, uint32_t index,
                                                             VelnorathInputDesc* desc);
VELNORATH_API VelnorathErrorCode velnorathHandleGetInputImageDesc(VelnorathHandle* handle, uint32_t index,
                                                                  VelnorathInputImageRecord* desc);
/* Nothing is written when record is null. */
VELNORATH_API void velnorathGetCurrentVersion(VelnorathVersionRecord* record);
VELNORATH_API void velnorathGetCurrentVersionImpl(VelnorathVersionRecord* record, uint32_t apiVersion);

#ifdef __cplusplus
}
#endif

#endif /* VELNORATH_VELNORATH_H */
