// The font cache between a host thread pushing font inputs and the render thread finding them:
// both go through the handle mutex, and the render thread then reads the entry without it.
#include "pattern/font_cache.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/handle.h"
#include "pattern/murmur_hash.h"
#include "support/test_font.h"
#include "support/test_handle.h"

namespace velnorath {
namespace {

TEST(FontCacheThreads, FontsPushedOnOneThreadAreFoundAndReadOnAnother) {
    test::TestHandle fixture({.coreCount = 2});
    ASSERT_TRUE(fixture.valid());
    Handle* handle = fixture.handle();
    RecursiveMutex* handleMutex = &handle->commands.mutex;
    initFontCache(&handle->fontCache);

    constexpr int kFonts = 24;
    std::vector<test::FontBytes> fonts;
    for (int i = 0; i < kFonts; ++i) fonts.push_back(test::makeTestFont({.ascent = int16_t(500 + i)}));
    auto idOf = [&](int i) { return fontIdOf(fonts[i].data(), uint32_t(fonts[i].size())); };

    // The host's side, as PushSetInput loads a font input.
    std::thread host([&] {
        for (int i = 0; i < kFonts; ++i) {
            lockMutex(handleMutex);
            findOrLoadFont(&handle->fontCache, handle->context, fonts[i].data(), uint32_t(fonts[i].size()), true,
                           idOf(i), 0);
            unlockMutex(handleMutex);
        }
    });
    // The render thread's side, as the text planner finds a node's font and then lays text out.
    std::thread render([&] {
        for (int i = 0; i < kFonts; ++i) {
            FontCacheEntry* entry = nullptr;
            while ((entry = findOrLoadFontLocked(handle, nullptr, 0, idOf(i), 0)) == nullptr) std::this_thread::yield();
            EXPECT_FALSE(mutexHeldByCurrentThread(handleMutex));  // the lookup released it
            int32_t ascent = 0, descent = 0, gap = 0;
            fontVerticalMetrics(&entry->fontInfo, &ascent, &descent, &gap);
            EXPECT_EQ(ascent, 500 + i);
            EXPECT_EQ(findGlyphChecked(&entry->fontInfo, 'V'), test::kTestGlyphV);
        }
    });
    host.join();
    render.join();
    EXPECT_EQ(findOrLoadFontLocked(handle, nullptr, 0, idOf(0) ^ 1, 0), nullptr);

    releaseFontCache(&handle->fontCache, handle->context);
}

}  // namespace
}  // namespace velnorath
