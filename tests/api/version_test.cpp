/*
 * Fills a version record with a canary byte, lets the library write into it, and then checks both
 * the values written and the bytes that must stay as they were. One helper checks the fields that
 * both entry points write, together with the gaps at offsets 4 and 28 that keep the canary. The
 * tests add what depends on the API version passed in, and the call with a null record.
 */
#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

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

// "Mmm D YYYY" or "Mmm DD YYYY": an English month, the day without a leading zero, the year.
bool isBuildDate(const std::string& text) {
    static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const size_t firstBlank = text.find(' ');
    const size_t secondBlank = text.find(' ', firstBlank + 1);
    if (firstBlank != 3 || secondBlank == std::string::npos) return false;
    const std::string month = text.substr(0, 3);
    // A day padded with a second blank, as in "Jan  5 2024", puts secondBlank at 4, leaves day
    // empty and so fails the digits check.
    const std::string day = text.substr(4, secondBlank - 4);
    const std::string year = text.substr(secondBlank + 1);
    auto digits = [](const std::string& s) {
        for (char c : s) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        }
        return !s.empty();
    };
    // The remainder rejects a match across two names, such as "anF" at offset 1. The npos
    // comparison is still needed because npos is itself divisible by 3.
    return months.find(month) % 3 == 0 && months.find(month) != std::string::npos && digits(day) && day.size() <= 2 &&
           day[0] != '0' && digits(year) && year.size() == 4;
}

void expectCommonFields(const VelnorathVersionRecord& record) {
    EXPECT_STREQ(record.platform, "SSE2");
    EXPECT_STREQ(record.extra, "");
    EXPECT_TRUE(isBuildDate(record.buildDate)) << record.buildDate;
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
            // 0x1000B is expected for both 0x10001 and 0x10008, so the field does not echo the
            // argument.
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
    // These are the 12 bytes from 52 to 63: both API words and the format version.
    EXPECT_TRUE(untouched(record, 52, 12));
}

TEST(VersionRecord, NullRecordIsIgnored) {
    velnorathGetCurrentVersion(nullptr);
    velnorathGetCurrentVersionImpl(nullptr, 0x10008);
}
