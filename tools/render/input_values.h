// Values of a graph's inputs and outputs as the render tool reads and prints them: the names of
// the value types, the numbers of --set turned into value words, and value words shown as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velnorath::tools {

// "float3", "int2", "image", ...; "type N" for a code outside the table.
std::string valueTypeName(uint32_t type);

// Value words of a numeric type (1-4); 0 for image, pointer, font and unknown types.
uint32_t numericWordCount(uint32_t type);
bool isIntegerType(uint32_t type);

// The value words of "v[,v,v,v]" for an input of `type`: exactly numericWordCount(type) numbers,
// comma-separated (spaces around them allowed); finite floats for float types, whole numbers that
// fit 32 bits (decimal, or hexadecimal after 0x) for int types. False, with the reason in *error,
// for anything else.
bool parseInputValue(std::string_view text, uint32_t type, uint32_t words[4], std::string* error);

// The words of a numeric value as the tool prints them: "0.5, 1, -2" or "3, -4".
std::string formatValueWords(uint32_t type, const uint32_t* words);

}  // namespace velnorath::tools
