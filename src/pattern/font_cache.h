// The per-handle font cache: the fonts a handle's text nodes use, each initialised once and found
// again by (font id, face index).
//
// Font bytes come from the host (font inputs, copied) or from the graph (used in place) and are
// not trusted: every font is checked by validateFontData before the TrueType library sees it, and
// one that fails is kept as an unusable entry, exactly like bytes the library itself refuses.
// Two fonts with the same id and different bytes (a hash collision, or a graph that reuses an id)
// never share an entry: a lookup that comes with bytes matches only entries holding the same bytes.
// A lookup without bytes (a node whose font comes from an input) matches by id and face alone and
// finds the newest such entry.
//
// Copied font bytes live in a reference-counted FontDataBlock: every entry that reads them (the one
// that copied them, other faces sharing them, and the entries a cache transfer gives another
// handle) holds one reference, and the block is freed with the last of them, whichever cache it
// is in. Bytes used in place (fonts in a graph) have no block and live as long as the graph.
#pragma once

#include <cstdint>

#include "pattern/truetype.h"
#include "runtime/allocator.h"
#include "runtime/block_pool.h"

namespace velnorath {

inline constexpr uint32_t kFontEntriesPerChunk = 16;
inline constexpr uint64_t kFontDataAlignment = 64;

// In front of a copy of font bytes, in the same allocation; the bytes start kFontDataAlignment
// bytes after it.
struct FontDataBlock {
    uint32_t references;  // entries reading the bytes, in any cache; changed atomically
    uint32_t size;
};
static_assert(sizeof(FontDataBlock) <= kFontDataAlignment);

struct alignas(16) FontCacheEntry {
    FontInfo fontInfo;  // its library.data points at the font bytes, also when initResult is 0
    uint32_t fontId;
    uint32_t faceIndex;
    uint32_t ownsData;     // 1: this entry made the copy of its bytes, or received it in a transfer
    uint32_t initResult;   // 0: the bytes are not a usable font
    FontCacheEntry* next;  // older entry
    uint32_t dataSize;     // bytes at library.data, compared when a lookup brings bytes
    FontDataBlock* dataBlock;  // the copy this entry holds a reference to; null for bytes used in place
};

struct FontCache {
    BlockPool entries;
    FontCacheEntry* first;  // newest entry; null when the cache is empty
};

// Makes the cache empty. Cannot fail.
void initFontCache(FontCache* cache);
// Drops every entry's reference to its copied bytes (freeing those that no entry of any cache
// reads any more), then frees every entry and chunk.
void releaseFontCache(FontCache* cache, Context* context);

// The usable entry for (fontId, faceIndex), loading it from data when the cache has none:
// - an entry with the same id and face ends the search (null when its font is unusable); when data
//   are given, only an entry holding the same size bytes counts;
// - without data nothing is added and the result is null;
// - a new entry shares the bytes of an entry with the same id and bytes under another face (with a
//   reference of its own when they are a copy); else it copies them (copyData, through the
//   context's allocator, the bytes 64-aligned) or uses them in place;
// - the bytes are validated and the face initialised; an unusable font stays as an entry, so the
//   same pair is not tried again, and gives null.
// A failed allocation adds nothing and gives null. The caller holds the handle mutex.
FontCacheEntry* findOrLoadFont(FontCache* cache, Context* context, const uint8_t* data, uint32_t size, bool copyData,
                               uint32_t fontId, uint32_t faceIndex);

// Gives destination an entry for every entry of source that owns its bytes: a whole copy (same
// bytes, same font record, ownsData 1) with a reference of its own to the bytes, linked in front of
// the destination's entries in the source's order; the source entry keeps its reference, so it
// stays usable, and its ownsData is cleared. Entries that do not own their bytes stay only in
// source. False, with nothing changed, when the destination's entries cannot be allocated.
bool transferOwnedFonts(Context* context, FontCache* destination, FontCache* source);

// The steps of transferOwnedFonts, for a caller that takes each cache's lock only around its own
// step: entries are reserved in the destination first (which may fail), copied out of the source,
// then linked into the destination.
uint32_t countOwnedFonts(const FontCache* cache);
// count unlinked entries of the cache's pool, chained through next, in *reserved; false (nothing
// taken, *reserved null) when the pool cannot grow enough.
bool reserveFontEntries(FontCache* cache, Context* context, uint32_t count, FontCacheEntry** reserved);
// Gives reserved entries that were not used back to the cache's pool.
void returnFontEntries(FontCache* cache, Context* context, FontCacheEntry* reserved);
// Copies each owned entry of source into an entry taken from *reserved, adds its reference and
// clears the source's ownsData; returns the copies chained in source order. When the reserved
// entries run out, the remaining owned entries stay owned by source.
FontCacheEntry* copyOwnedFonts(FontCache* source, FontCacheEntry** reserved);
// Links a chain of entries (from copyOwnedFonts) in front of the cache's entries.
void linkFontEntries(FontCache* cache, FontCacheEntry* chain);

}  // namespace velnorath
