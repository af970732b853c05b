#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

namespace {

constexpr uint8_t kCanary = 0xA5;

VelnorathVersionRecord canaryRecord() {
    VelnorathVersionRecord record;
    std::memset(&record, kCanary, sizeof record);
    return record;
}

bool untouched(const VelnorathVersionRecord& record, size_t offset, size_t size) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    for (size_t i = offset; i < offset + size; ++i) {
        if (bytes[i] != kCanary) return false;
    }
    return true;
}

void expectCommonFields(const VelnorathVersionRecord& record) {
    EXPECT_STREQ(record.platform, "SSE2");
    EXPECT_STREQ(record.extra, "");
    EXPECT_TRUE(std::regex_match(record.buildDate, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                              "[1-9][0-9]? [0-9]{4}")))
        << record.buildDate;
    EXPECT_TRUE(untouched(record, 4, 4));
    EXPECT_TRUE(untouched(record, 28, 4));
}

}  // namespace

TEST(VersionRecord, EachApiVersionWritesItsFields) {
    struct Case {
        uint32_t apiVersion;
        uint32_t target;
        bool writesApiWords;
        bool writesFormatVersion;
    };
    const Case cases[] = {{0x10000, 0, false, false}, {0x10001, 19, true, false}, {0x10008, 19, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.apiVersion);
        VelnorathVersionRecord record = canaryRecord();
        velnorathGetCurrentVersionImpl(&record, c.apiVersion);
        expectCommonFields(record);
        EXPECT_EQ(record.target, c.target);
        if (c.writesApiWords) {
            EXPECT_EQ(record.reserved52, 0u);
            EXPECT_EQ(record.apiVersion, 0x1000Bu);
        } else {
            EXPECT_TRUE(untouched(record, 52, 8));
        }
        if (c.writesFormatVersion) {
            EXPECT_EQ(record.formatVersion, 14u);
        } else {
            EXPECT_TRUE(untouched(record, 60, 4));
        }
    }
}

TEST(VersionRecord, PlainVersionWritesNoApiDependentField) {
    VelnorathVersionRecord record = canaryRecord();
    velnorathGetCurrentVersion(&record);
    expectCommonFields(record);
    EXPECT_EQ(record.target, 0u);
    EXPECT_TRUE(untouched(record, 52, 12));
}

TEST(VersionRecord, NullRecordIsIgnored) {
    velnorathGetCurrentVersion(nullptr);
    velnorathGetCurrentVersionImpl(nullptr, 0x10008);
}
