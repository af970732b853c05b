#include "pattern/font_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pattern/font_validation.h"
#include "pattern/murmur_hash.h"
#include "runtime/context.h"
#include "support/counting_allocator.h"
#include "support/test_font.h"

namespace velnorath {
namespace {

using test::FontBytes;

uint32_t idOf(const FontBytes& bytes) { return fontIdOf(bytes.data(), uint32_t(bytes.size())); }

class FontCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(velnorathContextInit(&context_, nullptr), VelnorathSuccess);
        allocator().install(context_);
        initFontCache(&cache_);
        initFontCache(&other_);
    }
    void TearDown() override {
        releaseFontCache(&cache_, context_);
        releaseFontCache(&other_, context_);
        // Every font copy, entry chunk and library allocation came back, through the context.
        EXPECT_EQ(allocator().liveBlocks(), 0u);
        EXPECT_FALSE(allocator().sawForeignFree());
        velnorathContextRelease(context_);
    }
    static test::CountingAllocator& allocator() { return test::CountingAllocator::instance(); }

    // A font input: copied, keyed by the hash of its bytes (or by the id given).
    FontCacheEntry* push(FontCache& cache, const FontBytes& bytes, uint32_t face) {
        return push(cache, bytes, face, idOf(bytes));
    }
    FontCacheEntry* push(FontCache& cache, const FontBytes& bytes, uint32_t face, uint32_t fontId) {
        return findOrLoadFont(&cache, context_, bytes.data(), uint32_t(bytes.size()), true, fontId, face);
    }
    // A font carried by the graph: used in place.
    FontCacheEntry* inPlace(FontCache& cache, const FontBytes& bytes, uint32_t face, uint32_t fontId) {
        return findOrLoadFont(&cache, context_, bytes.data(), uint32_t(bytes.size()), false, fontId, face);
    }
    // A node whose font comes from an input: id and face only.
    FontCacheEntry* lookup(FontCache& cache, uint32_t fontId, uint32_t face) {
        return findOrLoadFont(&cache, context_, nullptr, 0, false, fontId, face);
    }
    static uint32_t entryCount(const FontCache& cache) {
        uint32_t count = 0;
        for (const FontCacheEntry* e = cache.first; e != nullptr; e = e->next) ++count;
        return count;
    }
    static int32_t ascentOf(const FontCacheEntry* entry) {
        int32_t ascent = 0, descent = 0, gap = 0;
        fontVerticalMetrics(&entry->fontInfo, &ascent, &descent, &gap);
        return ascent;
    }

    VelnorathContext* context_ = nullptr;
    FontCache cache_{};
    FontCache other_{};
};

TEST_F(FontCacheTest, SameBytesPushedTwiceFindTheEntryAndCopyNothing) {
    FontBytes font = test::makeTestFont();
    FontCacheEntry* entry = push(cache_, font, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->ownsData, 1u);
    EXPECT_EQ(entry->fontId, idOf(font));
    EXPECT_EQ(entry->faceIndex, 0u);
    EXPECT_EQ(entry->fontInfo.inverseLineHeight, 1.0f / 1000.0f);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(entry->fontInfo.library.data) % kFontDataAlignment, 0u);
    EXPECT_EQ(entry->fontInfo.library.userdata, nullptr);
    // The host's bytes need not outlive the push: the entry reads its own copy.
    const FontBytes again = font;
    std::memset(font.data(), 0, font.size());
    EXPECT_EQ(findGlyphChecked(&entry->fontInfo, 'A'), test::kTestGlyphA);

    const uint64_t allocations = allocator().allocations();
    EXPECT_EQ(push(cache_, again, 0), entry);
    EXPECT_EQ(allocator().allocations(), allocations);
    EXPECT_EQ(entryCount(cache_), 1u);
    // A node whose font is that input finds it by id and face alone.
    EXPECT_EQ(lookup(cache_, idOf(again), 0), entry);
    EXPECT_EQ(lookup(cache_, idOf(again), 1), nullptr);
    EXPECT_EQ(entryCount(cache_), 1u);
}

TEST_F(FontCacheTest, SecondFaceOfACollectionSharesTheFirstFacesCopy) {
    const FontBytes collection = test::makeTestCollection({test::makeTestFont(), test::makeTestFont({.ascent = 700})});
    FontCacheEntry* first = push(cache_, collection, 0);
    ASSERT_NE(first, nullptr);
    const uint64_t allocations = allocator().allocations();
    FontCacheEntry* second = push(cache_, collection, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(allocator().allocations(), allocations);  // no second copy (and the entry chunk has room)
    EXPECT_EQ(second->fontInfo.library.data, first->fontInfo.library.data);
    EXPECT_EQ(second->ownsData, 0u);
    EXPECT_EQ(second->faceIndex, 1u);
    EXPECT_EQ(uint32_t(second->fontInfo.library.fontstart), test::readU32(collection, 16));
    EXPECT_EQ(ascentOf(first), 800);
    EXPECT_EQ(ascentOf(second), 700);
    EXPECT_EQ(cache_.first, second);
}

TEST_F(FontCacheTest, FaceOneOfASingleFontIsItsFaceZeroStoredUnderOne) {
    const FontBytes font = test::makeTestFont();
    FontCacheEntry* entry = push(cache_, font, 1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->faceIndex, 1u);
    EXPECT_EQ(entry->fontInfo.library.fontstart, 0);
    EXPECT_EQ(entry->ownsData, 1u);
    EXPECT_EQ(lookup(cache_, idOf(font), 0), nullptr);
}

// Bytes that are no usable font leave an entry that is not tried again.
TEST_F(FontCacheTest, UnusableFontsGiveNullAndAreNotRetried) {
    struct Case {
        const char* name;
        FontBytes bytes;
        uint32_t face;
    };
    FontBytes corrupt = test::makeTestFont();
    test::writeU16(corrupt, test::findTestTable(corrupt, "hhea")->offset + 34, 0);
    const FontBytes collection = test::makeTestCollection({test::makeTestFont(), test::makeTestFont({.ascent = 1})});
    const Case cases[] = {
        {"not a font", FontBytes(300, 0x5A), 0},
        {"a corrupt font", corrupt, 0},
        {"a face past the collection's count", collection, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FontCache cache;
        initFontCache(&cache);
        const uint32_t fontId = idOf(c.bytes) ^ 0x5EED;
        EXPECT_EQ(push(cache, c.bytes, c.face, fontId), nullptr);
        ASSERT_EQ(entryCount(cache), 1u);
        EXPECT_EQ(cache.first->initResult, 0u);
        const uint64_t allocations = allocator().allocations();
        EXPECT_EQ(push(cache, c.bytes, c.face, fontId), nullptr);
        EXPECT_EQ(lookup(cache, fontId, c.face), nullptr);
        EXPECT_EQ(entryCount(cache), 1u);
        EXPECT_EQ(allocator().allocations(), allocations);
        releaseFontCache(&cache, context_);
    }
}

TEST_F(FontCacheTest, LookupWithoutBytesOfAnUnknownIdAddsNothing) {
    EXPECT_EQ(lookup(cache_, 0x1234, 0), nullptr);
    EXPECT_EQ(cache_.first, nullptr);
    EXPECT_EQ(allocator().allocations(), 0u);
}

// Fonts whose ids collide but whose bytes differ are different fonts.
TEST_F(FontCacheTest, CollidingIdsWithDifferentBytesNeverShareAnEntry) {
    const uint32_t id = 0xC0111DE5;
    const FontBytes a = test::makeTestFont();
    const FontBytes b = test::makeTestFont({.ascent = 700});
    const FontBytes longer = test::makeTestFont({.kerning = test::TestKerning::GposPairs});

    // An unusable font under the id does not make a usable one with other bytes fail.
    EXPECT_EQ(push(cache_, FontBytes(64, 0x11), 0, id), nullptr);
    FontCacheEntry* entryA = push(cache_, a, 0, id);
    ASSERT_NE(entryA, nullptr);
    FontCacheEntry* entryB = push(cache_, b, 0, id);
    ASSERT_NE(entryB, nullptr);
    EXPECT_NE(entryB, entryA);
    EXPECT_EQ(ascentOf(entryA), 800);
    EXPECT_EQ(ascentOf(entryB), 700);
    FontCacheEntry* entryLonger = push(cache_, longer, 0, id);  // other size
    ASSERT_NE(entryLonger, nullptr);
    EXPECT_NE(entryLonger, entryA);
    EXPECT_EQ(entryCount(cache_), 4u);

    // Pushing a's bytes again finds a's entry, not the newest under the id.
    EXPECT_EQ(push(cache_, a, 0, id), entryA);
    // Another face of b copies b's bytes, never a's.
    FontCacheEntry* faceB1 = push(cache_, b, 1, id);
    ASSERT_NE(faceB1, nullptr);
    EXPECT_EQ(faceB1->fontInfo.library.data, entryB->fontInfo.library.data);
    EXPECT_EQ(ascentOf(faceB1), 700);
    // A graph font under the id with a's bytes, in its own memory, is a's font.
    EXPECT_EQ(inPlace(cache_, a, 0, id), entryA);
    // Without bytes only the id counts: the newest entry of (id, face) answers.
    EXPECT_EQ(lookup(cache_, id, 0), entryLonger);
    EXPECT_EQ(lookup(cache_, id, 1), faceB1);
}

TEST_F(FontCacheTest, GraphFontsAreUsedInPlace) {
    const FontBytes font = test::makeTestFont();
    FontCacheEntry* entry = inPlace(cache_, font, 0, 77);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->fontInfo.library.data, font.data());
    EXPECT_EQ(entry->ownsData, 0u);
    EXPECT_EQ(inPlace(cache_, font, 0, 77), entry);
    // The graph passes no size: such bytes cannot be vouched for and are refused.
    EXPECT_EQ(findOrLoadFont(&cache_, context_, font.data(), 0, false, 78, 0), nullptr);
}

TEST_F(FontCacheTest, FailedAllocationsAddNoEntry) {
    const FontBytes font = test::makeTestFont();
    // 1: the entry chunk; 2: the copy of the bytes.
    for (uint64_t failing : {1u, 2u}) {
        SCOPED_TRACE(failing);
        FontCache cache;
        initFontCache(&cache);
        allocator().reset();
        allocator().failAllocation(failing);
        EXPECT_EQ(push(cache, font, 0), nullptr);
        EXPECT_EQ(cache.first, nullptr);
        EXPECT_EQ(countUsedBlocks(&cache.entries), 0u);
        // Nothing was marked as tried: the next push loads the font.
        FontCacheEntry* entry = push(cache, font, 0);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entryCount(cache), 1u);
        releaseFontCache(&cache, context_);
        EXPECT_EQ(allocator().liveBlocks(), 0u);
    }
}

// The destination gets its own entry for each font the source copied; both caches read the same
// bytes, which go with the last entry that reads them, in either order of release.
TEST_F(FontCacheTest, TransferGivesTheDestinationOwnedFontsAndLeavesTheSourceUsable) {
    const FontBytes collection = test::makeTestCollection({test::makeTestFont(), test::makeTestFont({.ascent = 700})});
    const FontBytes graphFont = test::makeTestFont({.kerning = test::TestKerning::GposClasses});
    const FontBytes garbage(100, 0x33);
    const FontBytes single = test::makeTestFont();
    for (bool destinationFirst : {true, false}) {
        SCOPED_TRACE(destinationFirst ? "destination released first" : "source released first");
        FontCacheEntry* face0 = push(cache_, collection, 0);
        FontCacheEntry* face1 = push(cache_, collection, 1);
        ASSERT_NE(face0, nullptr);
        ASSERT_NE(face1, nullptr);
        ASSERT_NE(inPlace(cache_, graphFont, 0, 9), nullptr);
        EXPECT_EQ(push(cache_, garbage, 0), nullptr);  // owns its copy too
        // A graph lookup of the same bytes under another face shares the pushed copy.
        EXPECT_EQ(inPlace(cache_, collection, 5, idOf(collection)), nullptr);
        EXPECT_EQ(cache_.first->fontInfo.library.data, face0->fontInfo.library.data);
        const uint8_t* bytes = face0->fontInfo.library.data;
        ASSERT_NE(push(other_, single, 0), nullptr);  // the destination's own font
        const uint64_t live = allocator().liveBlocks();

        ASSERT_TRUE(transferOwnedFonts(context_, &other_, &cache_));
        // The source keeps every entry, none of them owning any more.
        EXPECT_EQ(entryCount(cache_), 5u);
        EXPECT_EQ(countOwnedFonts(&cache_), 0u);
        EXPECT_EQ(lookup(cache_, idOf(collection), 0), face0);
        EXPECT_EQ(lookup(cache_, idOf(collection), 1), face1);
        // The destination has the two owners, not the entries sharing their bytes.
        EXPECT_EQ(entryCount(other_), 3u);
        FontCacheEntry* moved = lookup(other_, idOf(collection), 0);
        ASSERT_NE(moved, nullptr);
        EXPECT_NE(moved, face0);
        EXPECT_EQ(moved->fontInfo.library.data, bytes);
        EXPECT_EQ(moved->ownsData, 1u);
        EXPECT_EQ(moved->dataBlock->references, 4u) << "two faces and the graph lookup in the source, one here";
        EXPECT_EQ(lookup(other_, idOf(collection), 1), nullptr);
        EXPECT_NE(lookup(other_, idOf(single), 0), nullptr);
        EXPECT_EQ(push(other_, garbage, 0), nullptr);  // moved and still not retried
        EXPECT_EQ(entryCount(other_), 3u);
        EXPECT_EQ(allocator().liveBlocks(), live) << "the destination's chunk has room; no bytes are copied";
        // A second transfer from the source finds nothing it owns.
        FontCache third;
        initFontCache(&third);
        ASSERT_TRUE(transferOwnedFonts(context_, &third, &cache_));
        EXPECT_EQ(third.first, nullptr);

        // Whichever cache goes first, the other still reads the bytes (a read of freed bytes would
        // be a sanitizer report) and frees them with its last entry.
        FontCache& first = destinationFirst ? other_ : cache_;
        FontCache& second = destinationFirst ? cache_ : other_;
        releaseFontCache(&first, context_);
        initFontCache(&first);
        FontCacheEntry* kept = lookup(second, idOf(collection), 0);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(ascentOf(kept), 800);
        EXPECT_EQ(findGlyphChecked(&kept->fontInfo, 'V'), test::kTestGlyphV);
        if (!destinationFirst) {
            EXPECT_EQ(lookup(second, idOf(collection), 1), nullptr);
        } else {
            ASSERT_NE(lookup(second, idOf(collection), 1), nullptr);
            EXPECT_EQ(ascentOf(lookup(second, idOf(collection), 1)), 700);
        }
        releaseFontCache(&second, context_);
        initFontCache(&second);
        releaseFontCache(&third, context_);
        EXPECT_EQ(allocator().liveBlocks(), 0u);
    }
}

TEST_F(FontCacheTest, TransferThatCannotAllocateChangesNothing) {
    const FontBytes collection = test::makeTestCollection({test::makeTestFont(), test::makeTestFont({.ascent = 700})});
    FontCacheEntry* face0 = push(cache_, collection, 0);
    FontCacheEntry* face1 = push(cache_, collection, 1);
    ASSERT_NE(face1, nullptr);
    allocator().failAllocation(allocator().allocations() + 1);  // the destination's first chunk
    EXPECT_FALSE(transferOwnedFonts(context_, &other_, &cache_));
    EXPECT_EQ(other_.first, nullptr);
    EXPECT_EQ(countUsedBlocks(&other_.entries), 0u);
    EXPECT_EQ(entryCount(cache_), 2u);
    EXPECT_EQ(face0->ownsData, 1u);
    EXPECT_EQ(face1->ownsData, 0u);
    EXPECT_EQ(face0->dataBlock->references, 2u);

    // With memory the same transfer succeeds.
    EXPECT_TRUE(transferOwnedFonts(context_, &other_, &cache_));
    EXPECT_EQ(entryCount(cache_), 2u);
    EXPECT_EQ(entryCount(other_), 1u);
    EXPECT_EQ(face0->dataBlock->references, 3u);
}

// Reserved entries that a transfer does not use go back; fewer reserved than owned leaves the rest
// owned by the source.
TEST_F(FontCacheTest, CopyingOwnedFontsStopsWhenTheReservedEntriesRunOut) {
    const FontBytes a = test::makeTestFont();
    const FontBytes b = test::makeTestFont({.ascent = 700});
    FontCacheEntry* entryA = push(cache_, a, 0);
    FontCacheEntry* entryB = push(cache_, b, 0);
    ASSERT_NE(entryA, nullptr);
    ASSERT_NE(entryB, nullptr);
    FontCacheEntry* reserved = nullptr;
    ASSERT_TRUE(reserveFontEntries(&other_, context_, 1, &reserved));
    linkFontEntries(&other_, copyOwnedFonts(&cache_, &reserved));
    EXPECT_EQ(reserved, nullptr);
    EXPECT_EQ(entryB->ownsData, 0u) << "the newest is copied first";
    EXPECT_EQ(entryA->ownsData, 1u);
    ASSERT_EQ(entryCount(other_), 1u);
    EXPECT_EQ(ascentOf(other_.first), 700);

    ASSERT_TRUE(reserveFontEntries(&other_, context_, 3, &reserved));
    linkFontEntries(&other_, copyOwnedFonts(&cache_, &reserved));
    returnFontEntries(&other_, context_, reserved);
    EXPECT_EQ(entryCount(other_), 2u);
    EXPECT_EQ(countUsedBlocks(&other_.entries), 2u);
    EXPECT_EQ(countOwnedFonts(&cache_), 0u);
}

// The library's outline and rasteriser allocations go to the context of the record's user
// pointer, 64-aligned, and all come back.
TEST_F(FontCacheTest, LibraryAllocationsGoThroughTheContext) {
    const FontBytes font = test::makeTestFont();
    FontInfo info{};
    ASSERT_EQ(validateFontData(font.data(), font.size(), 0), FontDataValid);
    ASSERT_NE(initTrueTypeFont(&info, font.data(), 0), 0);
    TrueTypeAllocator user{context_};
    info.library.userdata = &user;

    stbtt_vertex* vertices = nullptr;
    ASSERT_GT(glyphShapeChecked(&info, test::kTestGlyphAacute, &vertices), 0);
    EXPECT_GT(allocator().allocations(), 1u);  // the composite joins its components' outlines
    freeGlyphShape(&info, vertices);
    std::vector<uint8_t> bitmap(100 * 100);
    makeGlyphBitmapChecked(&info, bitmap.data(), 100, 100, 100, 0.1f, 0.1f, 0, 0, test::kTestGlyphAacute);
    EXPECT_GT(allocator().allocations(), 5u);
    EXPECT_EQ(allocator().smallestAlignment(), kTrueTypeAllocationAlignment);
    EXPECT_EQ(allocator().liveBlocks(), 0u);

    // An outline whose allocation fails is no outline.
    allocator().failAllocation(allocator().allocations() + 1);
    EXPECT_EQ(glyphShapeChecked(&info, test::kTestGlyphA, &vertices), 0);
    EXPECT_EQ(vertices, nullptr);
}

}  // namespace
}  // namespace velnorath
