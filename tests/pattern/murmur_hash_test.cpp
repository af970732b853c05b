/*
 * Checks murmurHash3X86_32 against fixed triples of input, seed and hash, then against a second
 * implementation on pseudo-random bytes. The fixed triples tie the results to known values, while
 * the comparison reaches many more lengths, seeds and start addresses. A last test ties fontIdOf
 * to the same hash with seed 0.
 */
#include "pattern/murmur_hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace velnorath {
namespace {

// A second, byte-at-a-time form of the algorithm: the input is consumed one byte at a time into a
// pending little-endian word, which is mixed in whenever it is complete.
uint32_t referenceMurmur(const std::vector<uint8_t>& bytes, uint32_t seed) {
    auto rotl = [](uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };
    auto scramble = [&](uint32_t k) { return rotl(k * 0xCC9E2D51u, 15) * 0x1B873593u; };
    uint32_t h = seed;
    uint32_t pending = 0;
    int filled = 0;
    for (uint8_t byte : bytes) {
        // The cast comes before the shift so that a byte of 0x80 or more can reach the top bits
        // without signed overflow. Bytes 21 43 65 87 give 0x87654321.
        pending |= uint32_t(byte) << (8 * filled);
        if (++filled == 4) {
            h = rotl(h ^ scramble(pending), 13) * 5 + 0xE6546B64u;
            pending = 0;
            filled = 0;
        }
    }
    // A tail of one to three bytes is scrambled with zero upper bytes, but skips the rotate, times
    // 5 and add of a full word.
    if (filled != 0) h ^= scramble(pending);
    // Zero bytes in a tail scramble to 0, so with seed 0 only the length tells one zero byte from
    // two.
    h ^= uint32_t(bytes.size());
    h = (h ^ (h >> 16)) * 0x85EBCA6Bu;
    h = (h ^ (h >> 13)) * 0xC2B2AE35u;
    return h ^ (h >> 16);
}

uint32_t hashOf(const std::string& text, uint32_t seed) { return murmurHash3X86_32(text.data(), text.size(), seed); }

TEST(MurmurHash, PublishedVectors) {
    struct Vector {
        std::string input;
        uint32_t seed;
        uint32_t expected;
    };
    // Inputs with zero bytes pass an explicit length, since a string built from the bare literal
    // would end at the first zero.
    const Vector vectors[] = {
        {"", 0, 0},
        {"", 1, 0x514E28B7},
        {"", 0xFFFFFFFF, 0x81F16F39},
        {std::string("\0\0\0\0", 4), 0, 0x2362F9DE},
        {std::string("\0\0\0", 3), 0, 0x85F0B427},
        {std::string("\0\0", 2), 0, 0x30F4C306},
        {std::string("\0", 1), 0, 0x514E28B7},
        {"\xFF\xFF\xFF\xFF", 0, 0x76293B50},
        {"\x21\x43\x65\x87", 0, 0xF55B516B},
        {"\x21\x43\x65\x87", 0x5082EDEE, 0x2362F9DE},
        {"\x21\x43\x65", 0, 0x7E4A8634},
        {"\x21\x43", 0, 0xA0F7B07A},
        {"\x21", 0, 0x72661CF4},
        {"a", 0x9747B28C, 0x7FA09EA6},
        {"ab", 0x9747B28C, 0x74875592},
        {"abc", 0x9747B28C, 0xC84A62DD},
        {"abcd", 0x9747B28C, 0xF0478627},
        {"aaaa", 0x9747B28C, 0x5A97808A},
        {"Hello, world!", 0x9747B28C, 0x24884CBA},
        {"The quick brown fox jumps over the lazy dog", 0x9747B28C, 0x2FA826CD},
        {"hello", 0, 0x248BFA47},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(testing::PrintToString(v.input));
        EXPECT_EQ(hashOf(v.input, v.seed), v.expected);
    }
}

// Every tail length and block count, at unaligned starts, against the byte-at-a-time form.
TEST(MurmurHash, MatchesByteAtATimeFormForEveryLengthAndAlignment) {
    std::mt19937 random(17);
    std::vector<uint8_t> buffer(200);
    for (uint8_t& b : buffer) b = uint8_t(random());
    for (size_t offset = 0; offset < 4; ++offset) {
        // Length 67 is 16 whole words and a tail of 3; with offset 3 the read ends at byte 70 of
        // 200.
        for (size_t length = 0; length <= 67; ++length) {
            const uint32_t seed = random();
            const std::vector<uint8_t> bytes(buffer.begin() + offset, buffer.begin() + offset + length);
            EXPECT_EQ(murmurHash3X86_32(buffer.data() + offset, length, seed), referenceMurmur(bytes, seed))
                << "offset " << offset << " length " << length;
        }
    }
}

TEST(MurmurHash, FontIdIsSeedZeroOverAllBytes) {
    const std::string bytes = "not really a font";
    EXPECT_EQ(fontIdOf(bytes.data(), uint32_t(bytes.size())), hashOf(bytes, 0));
    // Dropping the last byte must change the id, which shows that the size argument counts.
    EXPECT_NE(fontIdOf(bytes.data(), uint32_t(bytes.size())), fontIdOf(bytes.data(), uint32_t(bytes.size() - 1)));
}

}  // namespace
}  // namespace velnorath
