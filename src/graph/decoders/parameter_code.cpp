// The constant table handed to the graph's code and the one call into that code.
#include "graph/decoders/parameter_code.h"

#include "graph/decoders/node_record.h"

namespace velnorath {

namespace {

constexpr ParameterConstantRow splat(uint32_t v) { return {{v, v, v, v}}; }
constexpr ParameterConstantRow lanes(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return {{a, b, c, d}}; }
// Two 64-bit lanes, little-endian: low word first.
constexpr ParameterConstantRow splat64(uint64_t v) {
    return lanes(uint32_t(v), uint32_t(v >> 32), uint32_t(v), uint32_t(v >> 32));
}

// What resolveParameterCode gives for an entry outside the code section: no code runs.
void __attribute__((ms_abi)) noParameterCode(const ParameterConstantTable*, ParameterFrame*) {}

}  // namespace

// Rows in offset order; the comment gives each row's byte offset and its value.
constexpr ParameterConstantTable kParameterConstantTable = {{
    splat(0x00000000),                                      // 0x000 zero
    splat(0x00000000),                                      // 0x010 zero
    splat(0x00000000),                                      // 0x020 zero
    splat(0xFFFFFFFF),                                      // 0x030 all bits set
    splat(0x80000000),                                      // 0x040 f32 sign bit
    splat(0x3E800000),                                      // 0x050 0.25
    splat(0x3F000000),                                      // 0x060 0.5
    splat(0x3F800000),                                      // 0x070 1.0
    splat(0x40000000),                                      // 0x080 2.0
    splat(0x3EAAAAAB),                                      // 0x090 1/3
    splat(0x3B808081),                                      // 0x0A0 1/255
    splat(0x37800080),                                      // 0x0B0 1/65535
    splat(0x38000100),                                      // 0x0C0 1/32767
    lanes(0x3F000000, 0x3E800000, 0x3F000000, 0x3E800000),  // 0x0D0 (0.5, 0.25, 0.5, 0.25)
    splat(0x3E22F983),                                      // 0x0E0 1/(2 pi)
    splat(0x40C90FDB),                                      // 0x0F0 2 pi
    splat(0x3FC90FDB),                                      // 0x100 pi/2
    splat(0x42255DE7),                                      // 0x110 sine in turns, x^3: 41.3417015
    splat(0x42A335E3),                                      // 0x120 sine in turns, x^5: 81.6052475
    splat(0x4294463D),                                      // 0x130 sine in turns, x^7: 74.1371841
    splat(0x3F805198),                                      // 0x140 arctangent, x: 1.00249004
    splat(0xBC4ADFF8),                                      // 0x150 arctangent, x^2: -0.0123825
    splat(0xBEB1D302),                                      // 0x160 arctangent, x^3: -0.347312987
    splat(0x3E1206C8),                                      // 0x170 arctangent, x^4: 0.142603993
    splat(0x3E2AAAAB),                                      // 0x180 1/3!
    splat(0x3D2AAAAB),                                      // 0x190 1/4!
    splat(0x3C088889),                                      // 0x1A0 1/5!
    splat(0x3AB60B61),                                      // 0x1B0 1/6!
    splat(0x39500D01),                                      // 0x1C0 1/7!
    splat(0x3F000010),                                      // 0x1D0 logarithm 1: 0.500000954
    splat(0x3EAAA11C),                                      // 0x1E0 logarithm 2: 0.333260417
    splat(0x3E80FB87),                                      // 0x1F0 logarithm 3: 0.251919001
    splat(0x3E33A0AF),                                      // 0x200 logarithm 4: 0.175417647
    splat(0x3EAF548D),                                      // 0x210 logarithm 5: 0.342441946
    splat(0xBF198181),                                      // 0x220 logarithm 6: -0.599632323
    splat(0x3FFE0193),                                      // 0x230 logarithm 7: 1.98442304
    splat(0xC01F5AF7),                                      // 0x240 logarithm 8: -2.48992705
    splat(0x3FDFE28E),                                      // 0x250 logarithm 9: 1.7491014
    splat(0x3F317200),                                      // 0x260 ln 2, high part
    splat(0x35BFBE8E),                                      // 0x270 ln 2, low part
    splat(0x3FB8AA3B),                                      // 0x280 1/ln 2
    splat(0x3EFFFFFD),                                      // 0x290 exponential, x^2: 0.499999911
    splat(0x3E2AAB20),                                      // 0x2A0 exponential, x^3: 0.166668415
    splat(0x3D2A9D49),                                      // 0x2B0 exponential, x^4: 0.0416539051
    splat(0x3C09475D),                                      // 0x2C0 exponential, x^5: 0.00837883074
    splat(0x3AAAF7B5),                                      // 0x2D0 exponential, x^6: 0.00130437932
    splat(0x39907835),                                      // 0x2E0 exponential, x^7: 0.000275553815
    splat(0x3F317218),                                      // 0x2F0 ln 2
    splat(0x3FB8AA3B),                                      // 0x300 1/ln 2
    splat(0x807FFFFF),                                      // 0x310 sign and mantissa of f32
    splat(0x3F000000),                                      // 0x320 0.5
    splat(0x7F800000),                                      // 0x330 +infinity
    splat(0x33800000),                                      // 0x340 2^-24
    splat64(0x0000000000000003),                            // 0x350 64-bit mask
    splat64(0x0000000F00000000),                            // 0x360 64-bit mask
    splat64(0x00000000FFFFFFFC),                            // 0x370 64-bit mask
    splat64(0xFFFFFFF000000000),                            // 0x380 64-bit mask
    splat(0x42FC0000),                                      // 0x390 126.0
    splat(0x42FE0000),                                      // 0x3A0 127.0
    splat(0x7FF8A3ED),                                      // 0x3B0 integer hash
    splat(0x2AA01D31),                                      // 0x3C0 integer hash
    splat(0x4937573B),                                      // 0x3D0 integer hash
    splat(0x0000C7C1),                                      // 0x3E0 integer hash
    splat(0x4937573B),                                      // 0x3F0 integer hash
    splat(0x0000C7C1),                                      // 0x400 integer hash
    splat(0x5AD7FCD1),                                      // 0x410 integer hash
    splat(0x0000C72D),                                      // 0x420 integer hash
    splat(0x3E1BD4C1),                                      // 0x430 integer hash
    splat(0x0000C613),                                      // 0x440 integer hash
    splat(0x4458B04D),                                      // 0x450 integer hash
    splat(0x0000C4EB),                                      // 0x460 integer hash
    splat(0x4A34F3F5),                                      // 0x470 integer hash
    splat(0x0000C3D3),                                      // 0x480 integer hash
    splat(0x5FBCF1A6),                                      // 0x490 integer hash
    splat(0x0000C5D7),                                      // 0x4A0 integer hash
    splat(0x0019660D),                                      // 0x4B0 linear congruential multiplier 1664525
    splat(0x3C6EF35F),                                      // 0x4C0 linear congruential increment 1013904223
    splat(0x5690FB9D),                                      // 0x4D0 integer hash
    splat(0x0000C59F),                                      // 0x4E0 integer hash
    splat(0x70DCB7DC),                                      // 0x4F0 integer hash
    splat(0x0000C3BF),                                      // 0x500 integer hash
    splat(0x73049D1B),                                      // 0x510 integer hash
    splat(0x0000C39D),                                      // 0x520 integer hash
}};
// Every row present: a missing one would be a silent zero row at the end.
static_assert(kParameterConstantTable.rows[kParameterConstantRows - 1].lanes[0] == 0x0000C39D);

bool isCodeEntry(const EvaluationContext* c, uint32_t entryOffset) {
    return c->codeBase != nullptr && c->layout.header != nullptr && entryOffset < c->layout.header->codeBytes;
}

ParameterCodeEntry resolveParameterCode(const EvaluationContext* c, uint32_t entryOffset) {
    // NOTE: the code itself is trusted; only the entry address is kept inside the section, so a
    // stray offset in a record cannot send the call into unrelated memory.
    if (!isCodeEntry(c, entryOffset)) return noParameterCode;
    return reinterpret_cast<ParameterCodeEntry>(const_cast<uint8_t*>(c->codeBase + entryOffset));
}

const uint32_t* callParameterCode(uint32_t entryOffset, EvaluationContext* c) {
    resolveParameterCode(c, entryOffset)(&kParameterConstantTable, &c->frame);
    return c->frame.results;
}

}  // namespace velnorath
