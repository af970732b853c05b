// A real font from the system, pushed to a font input through the public interface: accepted,
// copied once per handle and found again by id and face; cut short or with a table pointing past
// its end, it is refused. The font comes from the Debian package scripts/install-deps.sh installs.
#include <gtest/gtest.h>

#include <velnorath/velnorath.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/handle.h"
#include "pattern/font_cache.h"
#include "pattern/murmur_hash.h"
#include "support/counting_allocator.h"
#include "support/render_loop_fixture.h"

namespace velnorath {
namespace {

constexpr const char* kSystemFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<uint8_t> readFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void writeBigEndian32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
}

class SystemFontTest : public test::RenderLoopFixture {
protected:
    void SetUp() override {
        test::RenderLoopFixture::SetUp();
        font_ = readFile(kSystemFontPath);
        ASSERT_GT(font_.size(), 12u) << kSystemFontPath
                                     << " is missing: run scripts/install-deps.sh (it installs fonts-dejavu-core)";
    }

    static VelnorathErrorCode pushFont(Handle* handle, const std::vector<uint8_t>& bytes, uint32_t face = 0) {
        const VelnorathFontData font{bytes.data(), uint32_t(bytes.size()), face};
        return velnorathHandlePushSetInput(handle, 0, test::TestInputFont, VelnorathTypeFont, &font, 0);
    }
    static uint64_t allocations() { return test::CountingAllocator::instance().allocations(); }
    // Allocations since the first'th that could hold a copy of the font (each push also allocates
    // the small job block of its input change).
    uint64_t fontCopiesSince(uint64_t first) const {
        const std::vector<test::CountingAllocator::Allocation> log = test::CountingAllocator::instance().log();
        uint64_t copies = 0;
        for (uint64_t i = first; i < log.size(); ++i) copies += log[i].size >= font_.size() ? 1 : 0;
        return copies;
    }
    uint32_t fontId() const { return fontIdOf(font_.data(), uint32_t(font_.size())); }

    std::vector<uint8_t> font_;
};

TEST_F(SystemFontTest, FontIsLoadedOncePerHandleAndFoundByIdAndFace) {
    Handle* first = load(1);
    Handle* second = load(1);
    ASSERT_EQ(pushFont(first, font_), VelnorathSuccess);
    // A second push of the same bytes finds the handle's copy; a second handle makes its own.
    const uint64_t beforeRepeat = allocations();
    ASSERT_EQ(pushFont(first, font_), VelnorathSuccess);
    EXPECT_EQ(fontCopiesSince(beforeRepeat), 0u) << "the font was copied again";
    const uint64_t beforeOtherHandle = allocations();
    ASSERT_EQ(pushFont(second, font_), VelnorathSuccess);
    EXPECT_EQ(fontCopiesSince(beforeOtherHandle), 1u);

    for (Handle* handle : {first, second}) {
        FontCacheEntry* entry = findOrLoadFontLocked(handle, nullptr, 0, fontId(), 0);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->ownsData, 1u);
        EXPECT_EQ(entry->dataSize, font_.size());
        EXPECT_NE(entry->fontInfo.library.data, font_.data());  // the handle's own copy
        EXPECT_EQ(std::memcmp(entry->fontInfo.library.data, font_.data(), font_.size()), 0);
        // The same lookup without the lock wrapper finds the same entry; an unknown face finds none.
        EXPECT_EQ(findOrLoadFont(&handle->fontCache, context(), nullptr, 0, false, fontId(), 0), entry);
        EXPECT_EQ(findOrLoadFontLocked(handle, nullptr, 0, fontId(), 1), nullptr);
    }
}

TEST_F(SystemFontTest, TruncatedOrCorruptedCopiesAreRejected) {
    Handle* handle = load(1);
    const uint32_t tableCount = uint32_t(font_[4]) << 8 | font_[5];
    ASSERT_GT(tableCount, 0u);
    ASSERT_GE(font_.size(), 12u + 16u * tableCount);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"cut to its header", std::vector<uint8_t>(font_.begin(), font_.begin() + 12)});
    cases.push_back({"cut in half", std::vector<uint8_t>(font_.begin(), font_.begin() + font_.size() / 2)});
    // Each table record is tag, checksum, offset, length; a table the font cannot do without
    // points past the end.
    for (const char* tag : {"head", "cmap", "glyf", "GPOS"}) {
        std::vector<uint8_t> corrupt = font_;
        size_t record = 12;
        while (record < 12 + 16 * size_t(tableCount) && std::memcmp(&corrupt[record], tag, 4) != 0) record += 16;
        ASSERT_LT(record, 12 + 16 * size_t(tableCount)) << "no " << tag << " table";
        writeBigEndian32(corrupt, record + 8, uint32_t(corrupt.size()) + 4);
        cases.push_back({tag, std::move(corrupt)});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(pushFont(handle, c.bytes), VelnorathInputValueRejected) << c.name;
        const uint32_t id = fontIdOf(c.bytes.data(), uint32_t(c.bytes.size()));
        EXPECT_EQ(findOrLoadFontLocked(handle, nullptr, 0, id, 0), nullptr) << c.name;
    }
    // The intact font is still accepted afterwards.
    EXPECT_EQ(pushFont(handle, font_), VelnorathSuccess);
}

}  // namespace
}  // namespace velnorath
