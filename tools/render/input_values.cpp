/*
 * Turns the text of a numeric input into 32-bit value words and value words back into text. The
 * type code steers both directions: numericWordCount says how many words there are, with 0 meaning
 * not numeric, and isIntegerType chooses between integer and float handling. parseInputValue
 * splits the text at commas and gives each item to parseInt or parseFloat, which store the raw
 * bits of the number.
 */
#include "render/input_values.h"

#include <velnorath/velnorath.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velnorath::tools {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The items are views into the caller's text, which must outlive them. Empty items are kept so
// that the count check or the number parsers can refuse them: "1,,2" gives three items, and an
// empty text gives one.
std::vector<std::string_view> splitAtCommas(std::string_view text) {
    std::vector<std::string_view> items;
    for (;;) {
        const size_t comma = text.find(',');
        items.push_back(trimmed(text.substr(0, comma)));
        if (comma == std::string_view::npos) return items;
        text.remove_prefix(comma + 1);
    }
}

bool parseFloat(std::string_view text, uint32_t* word) {
    // strtof reads the C locale's numbers (the tool never sets another) and, unlike from_chars,
    // tells an underflow (a tiny value, kept) from an overflow (infinity, refused).
    if (text.empty() || text.front() == ' ' || text.front() == '\t') return false;
    // strtof needs a terminating zero, which a view into the middle of a longer text does not
    // have.
    const std::string copy(text);
    char* end = nullptr;
    const float value = std::strtof(copy.c_str(), &end);
    // The end check refuses trailing characters, as in "1.5x". The finite check refuses "inf" and
    // "nan" as well as overflow, as in "1e40".
    if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return false;
    std::memcpy(word, &value, 4);
    return true;
}

// Takes an optional sign, then decimal or 0x digits, and writes *word only on success.
bool parseInt(std::string_view text, uint32_t* word) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // from_chars does not accept the 0x prefix, so it is removed here. A bare "0x" stays decimal
    // and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // Kept without sign in 64 bits, so values just beyond 32 bits can be compared with the limit.
    // Negating wraps to two's complement: -1 becomes 0xffffffff.
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return false;
    // Decimal values must fit an i32; hexadecimal ones are bit patterns and may use all 32 bits.
    const uint64_t limit = base == 16 && !negative ? UINT32_MAX : negative ? uint64_t(INT32_MAX) + 1 : INT32_MAX;
    // 2147483647 and -2147483648 pass and 2147483648 does not, while 0xffffffff passes as a bit
    // pattern. A negative hexadecimal number has the same limit as a negative decimal one.
    if (magnitude > limit) return false;
    *word = negative ? uint32_t(0 - magnitude) : uint32_t(magnitude);
    return true;
}

}  // namespace

std::string valueTypeName(uint32_t type) {
    // The type code is the index, so the order of the names matters: 8 gives "int2", and 11 is
    // past the end and gives "type 11".
    static const char* const kNames[] = {"float",   "float2", "float3", "float4", "int", "image",
                                         "pointer", "font",   "int2",   "int3",   "int4"};
    if (type < sizeof(kNames) / sizeof(kNames[0])) return kNames[type];
    return "type " + std::to_string(type);
}

uint32_t numericWordCount(uint32_t type) {
    switch (type) {
        case VelnorathTypeFloat:
        case VelnorathTypeInt:
            return 1;
        case VelnorathTypeFloat2:
        case VelnorathTypeInt2:
            return 2;
        case VelnorathTypeFloat3:
        case VelnorathTypeInt3:
            return 3;
        case VelnorathTypeFloat4:
        case VelnorathTypeInt4:
            return 4;
        // parseInputValue takes 0 as a type it cannot set, and formatValueWords then returns an
        // empty text.
        default:
            return 0;
    }
}

bool isIntegerType(uint32_t type) {
    return type == VelnorathTypeInt || type == VelnorathTypeInt2 || type == VelnorathTypeInt3 ||
           type == VelnorathTypeInt4;
}

bool parseInputValue(std::string_view text, uint32_t type, uint32_t words[4], std::string* error) {
    const uint32_t count = numericWordCount(type);
    if (count == 0) {
        *error = type == VelnorathTypeImage || type == VelnorathTypeFont
                     ? "it is " + std::string(type == VelnorathTypeImage ? "an image" : "a font") +
                           " input: give it a file with --input ID=FILE"
                     : "it is a " + valueTypeName(type) + " input, which the tool cannot set";
        return false;
    }
    const std::vector<std::string_view> items = splitAtCommas(text);
    const bool integer = isIntegerType(type);
    if (items.size() != count) {
        *error = "a " + valueTypeName(type) + " input takes " + std::to_string(count) +
                 (count == 1 ? " value" : " values") + ", not " + std::to_string(items.size());
        return false;
    }
    // Words are stored as the items are parsed, so after a failure the earlier ones are already
    // overwritten: "1,2,x" for a float3 leaves 1 and 2 in words. Callers should use words only
    // when the result is true.
    for (uint32_t k = 0; k < count; ++k) {
        const bool ok = integer ? parseInt(items[k], &words[k]) : parseFloat(items[k], &words[k]);
        if (!ok) {
            *error = "'" + std::string(items[k]) + "' is not " +
                     (integer ? "a whole number that fits 32 bits" : "a finite number");
            return false;
        }
    }
    return true;
}

std::string formatValueWords(uint32_t type, const uint32_t* words) {
    std::string text;
    const uint32_t count = numericWordCount(type);
    for (uint32_t k = 0; k < count; ++k) {
        // Floats in their shortest form that reads back to the same bits.
        char item[48];
        std::to_chars_result written{};
        if (isIntegerType(type)) {
            // The word is shown as signed, so an input given as 0xffffffff prints as -1.
            written = std::to_chars(item, item + sizeof(item), int32_t(words[k]));
        } else {
            float value = 0.0f;
            std::memcpy(&value, &words[k], 4);
            written = std::to_chars(item, item + sizeof(item), value);
        }
        // to_chars writes no terminating zero, so the text is bounded by written.ptr.
        text += (k == 0 ? "" : ", ") + std::string(item, written.ptr);
    }
    return text;
}

}  // namespace velnorath::tools
