#include "graph_builder/code_emitter.h"

#include <xbyak/xbyak.h>

#include <bit>
#include <stdexcept>

namespace velnorath::tools {

namespace {

constexpr size_t kCapacity = 1 << 20;
constexpr uint32_t kResultWords = 16;
constexpr uint8_t kInt3 = 0xCC;

// Values written over the volatile registers and the home area by a probe.
constexpr uint64_t kClobber = 0xDEADBEEFC0FFEE00;

}  // namespace

// The assembler writes into its own buffer, which is never made executable: the engine runs the
// code only from its own copy.
class CodeEmitter::Assembler : public Xbyak::CodeGenerator {
public:
    Assembler() : Xbyak::CodeGenerator(kCapacity, Xbyak::DontSetProtectRWE) {}

    // Starts an entry on a 16-byte boundary, the gap filled with int3.
    uint32_t begin() {
        while (getSize() % 16 != 0) db(kInt3);
        return uint32_t(getSize());
    }

    static Xbyak::Address result(uint32_t k) { return Xbyak::util::dword[Xbyak::util::rdx + kFrameResults + 4 * k]; }
    static Xbyak::Address value(uint32_t word) { return Xbyak::util::dword[Xbyak::util::r8 + 4 * word]; }
    void loadValues() { mov(r8, qword[rdx + kFrameValues]); }

    void probe(uint32_t first, uint32_t nodeWordAfter) {
        loadValues();
        mov(eax, value(first + ProbeCallCount));
        add(eax, 1);
        mov(value(first + ProbeCallCount), eax);
        mov(r9, rsp);
        and_(r9d, 15);
        mov(value(first + ProbeStackAlignment), r9d);
        stmxcsr(value(first + ProbeMxcsr));
        mov(r9d, dword[rdx + kFrameNodeWord]);
        mov(value(first + ProbeNodeWord), r9d);
        mov(qword[r8 + 4 * (first + ProbeTableLow)], rcx);
        mov(qword[r8 + 4 * (first + ProbeFrameLow)], rdx);
        mov(dword[rdx + kFrameNodeWord], nodeWordAfter);
        // results[k] = f32 (16 count + k)
        shl(eax, 4);
        for (uint32_t k = 0; k < 4; ++k) {
            mov(r9d, eax);
            add(r9d, k);
            cvtsi2ss(xmm0, r9d);
            movss(result(k), xmm0);
        }
        clobberVolatiles();
        ret();
    }

    // Every register the convention lets the callee change, and the 32 bytes above the return
    // address, get garbage; rdx goes last because the stores above use it.
    void clobberVolatiles() {
        mov(rax, kClobber);
        for (int k = 0; k < 4; ++k) mov(qword[rsp + 8 + 8 * k], rax);
        const Xbyak::Xmm xmms[] = {xmm0, xmm1, xmm2, xmm3, xmm4, xmm5};
        for (const Xbyak::Xmm& x : xmms) {
            movq(x, rax);
            pshufd(x, x, 0x44);
        }
        const Xbyak::Reg64 regs[] = {rcx, r8, r9, r10, r11, rdx};
        for (const Xbyak::Reg64& r : regs) {
            mov(r, rax);
            xor_(r, r.getIdx());  // a different pattern in each
        }
    }
};

CodeEmitter::CodeEmitter() : assembler_(std::make_unique<Assembler>()) {}
CodeEmitter::~CodeEmitter() = default;

uint32_t CodeEmitter::constantResults(const std::vector<uint32_t>& words) {
    if (words.size() > kResultWords) throw std::invalid_argument("at most 16 result words");
    Assembler& a = *assembler_;
    const uint32_t entry = a.begin();
    for (uint32_t k = 0; k < words.size(); ++k) a.mov(Assembler::result(k), words[k]);
    a.ret();
    return entry;
}

uint32_t CodeEmitter::constantFloats(std::initializer_list<float> values) {
    std::vector<uint32_t> words;
    for (float v : values) words.push_back(std::bit_cast<uint32_t>(v));
    return constantResults(words);
}

uint32_t CodeEmitter::copyValueWords(uint32_t firstWord, uint32_t count, uint32_t firstResult) {
    if (uint64_t(firstResult) + count > kResultWords) throw std::invalid_argument("past the result words");
    Assembler& a = *assembler_;
    const uint32_t entry = a.begin();
    a.loadValues();
    for (uint32_t k = 0; k < count; ++k) {
        a.mov(a.eax, Assembler::value(firstWord + k));
        a.mov(Assembler::result(firstResult + k), a.eax);
    }
    a.ret();
    return entry;
}

uint32_t CodeEmitter::addValueFloats(uint32_t wordA, uint32_t wordB) {
    Assembler& a = *assembler_;
    const uint32_t entry = a.begin();
    a.loadValues();
    a.movss(a.xmm0, Assembler::value(wordA));
    a.addss(a.xmm0, Assembler::value(wordB));
    a.movss(Assembler::result(0), a.xmm0);
    a.ret();
    return entry;
}

uint32_t CodeEmitter::addOne(uint32_t word) {
    Assembler& a = *assembler_;
    const uint32_t entry = a.begin();
    a.loadValues();
    a.movss(a.xmm0, Assembler::value(word));
    a.addss(a.xmm0, a.dword[a.rcx + kConstantRowOne]);
    a.movss(Assembler::result(0), a.xmm0);
    a.ret();
    return entry;
}

uint32_t CodeEmitter::setNodeWord(uint32_t value) {
    Assembler& a = *assembler_;
    const uint32_t entry = a.begin();
    a.mov(a.dword[a.rdx + kFrameNodeWord], value);
    a.ret();
    return entry;
}

uint32_t CodeEmitter::nodeWordToResult() {
    Assembler& a = *assembler_;
    const uint32_t entry = a.begin();
    a.mov(a.eax, a.dword[a.rdx + kFrameNodeWord]);
    a.mov(Assembler::result(0), a.eax);
    a.ret();
    return entry;
}

uint32_t CodeEmitter::pixelPosition(uint32_t word2, uint32_t word3) {
    Assembler& a = *assembler_;
    const uint32_t entry = a.begin();
    a.loadValues();
    a.mov(a.eax, Assembler::value(kValueProgramX));
    a.mov(Assembler::result(0), a.eax);
    a.mov(a.eax, Assembler::value(kValueProgramY));
    a.mov(Assembler::result(1), a.eax);
    a.mov(Assembler::result(2), word2);
    a.mov(Assembler::result(3), word3);
    a.ret();
    return entry;
}

uint32_t CodeEmitter::gradientCells(float cells) {
    Assembler& a = *assembler_;
    const uint32_t entry = a.begin();
    a.loadValues();
    a.mov(a.eax, std::bit_cast<uint32_t>(cells));
    a.movd(a.xmm2, a.eax);
    for (uint32_t k = 0; k < 2; ++k) {
        a.movss(a.xmm0, Assembler::value(kValueProgramX + k));
        a.mulss(a.xmm0, a.xmm2);
        a.cvttss2si(a.eax, a.xmm0);
        a.cvtsi2ss(a.xmm1, a.eax);
        a.subss(a.xmm0, a.xmm1);
        a.movss(Assembler::result(k), a.xmm0);
    }
    a.mov(a.eax, Assembler::value(kValueProgramX));
    a.mov(Assembler::result(2), a.eax);
    a.mov(Assembler::result(3), std::bit_cast<uint32_t>(1.0f));
    a.ret();
    return entry;
}

uint32_t CodeEmitter::readInputBlocks(const std::vector<InputBlockRead>& reads) {
    if (reads.size() > kResultWords) throw std::invalid_argument("at most 16 result words");
    Assembler& a = *assembler_;
    const uint32_t entry = a.begin();
    a.loadValues();
    a.mov(a.r9, a.qword[a.r8 + 4 * kValueInputBlocks]);
    for (uint32_t k = 0; k < reads.size(); ++k) {
        a.mov(a.eax, a.dword[a.r9 + kInputBlockBytes * reads[k].block + reads[k].byteOffset]);
        a.mov(Assembler::result(k), a.eax);
    }
    a.ret();
    return entry;
}

uint32_t CodeEmitter::readInputPixels(uint32_t block, uint32_t byteOffset, uint32_t count) {
    if (count > kResultWords) throw std::invalid_argument("at most 16 result words");
    Assembler& a = *assembler_;
    const uint32_t entry = a.begin();
    a.loadValues();
    a.mov(a.r9, a.qword[a.r8 + 4 * kValueInputBlocks]);
    a.mov(a.r9, a.qword[a.r9 + kInputBlockBytes * block]);  // the block's data pointer
    for (uint32_t k = 0; k < count; ++k) {
        a.mov(a.eax, a.dword[a.r9 + byteOffset + 4 * k]);
        a.mov(Assembler::result(k), a.eax);
    }
    a.ret();
    return entry;
}

uint32_t CodeEmitter::jitteredTransform(float extent, float jitter, const std::array<float, 4>& colour) {
    Assembler& a = *assembler_;
    const uint32_t entry = a.begin();
    a.loadValues();
    const uint32_t size = std::bit_cast<uint32_t>(extent);
    uint32_t words[16] = {0, 0, 0, 0, size, size, 0, 0, size, size, 0, 0, 0, 0, 0, 0};
    for (uint32_t k = 0; k < 4; ++k) words[k] = std::bit_cast<uint32_t>(colour[k]);
    for (uint32_t k = 0; k < kResultWords; ++k) {
        if (k != 6 && k != 7) a.mov(Assembler::result(k), words[k]);
    }
    a.mov(a.eax, a.dword[a.rdx + kFrameNodeWord]);
    for (uint32_t k = 0; k < 2; ++k) {
        // ((bits / 65536) - 0.5) jitter cellSize
        a.mov(a.r9d, a.eax);
        if (k == 0) {
            a.and_(a.r9d, 0xFFFF);
        } else {
            a.shr(a.r9d, 16);
        }
        a.cvtsi2ss(a.xmm0, a.r9d);
        a.mov(a.r10d, std::bit_cast<uint32_t>(1.0f / 65536.0f));
        a.movd(a.xmm1, a.r10d);
        a.mulss(a.xmm0, a.xmm1);
        a.mov(a.r10d, std::bit_cast<uint32_t>(0.5f));
        a.movd(a.xmm1, a.r10d);
        a.subss(a.xmm0, a.xmm1);
        a.mov(a.r10d, std::bit_cast<uint32_t>(jitter));
        a.movd(a.xmm1, a.r10d);
        a.mulss(a.xmm0, a.xmm1);
        a.mulss(a.xmm0, Assembler::value(11));
        a.movss(Assembler::result(6 + k), a.xmm0);
    }
    a.imul(a.eax, a.eax, 1664525);
    a.add(a.eax, 1013904223);
    a.mov(a.dword[a.rdx + kFrameNodeWord], a.eax);
    a.ret();
    return entry;
}

namespace {

// eax = a 32-bit finaliser of eax: h ^= h >> 16, h *= 0x7feb352d, h ^= h >> 15, h *= 0x846ca68b,
// h ^= h >> 16. Uses r11d.
void mixBits(Xbyak::CodeGenerator& a) {
    const uint32_t multipliers[2] = {0x7feb352d, 0x846ca68b};
    const int shifts[3] = {16, 15, 16};
    for (int k = 0; k < 3; ++k) {
        a.mov(a.r11d, a.eax);
        a.shr(a.r11d, shifts[k]);
        a.xor_(a.eax, a.r11d);
        if (k < 2) {
            a.mov(a.r11d, multipliers[k]);
            a.imul(a.eax, a.r11d);
        }
    }
}

}  // namespace

uint32_t CodeEmitter::latticeNoise(float cells) {
    Assembler& a = *assembler_;
    const uint32_t entry = a.begin();
    a.loadValues();
    a.mov(a.eax, std::bit_cast<uint32_t>(cells));
    a.movd(a.xmm2, a.eax);
    // h = mix(trunc(x cells) * 0x8da6b343 ^ trunc(y cells) * 0xd8163841)
    a.movss(a.xmm0, Assembler::value(kValueProgramX));
    a.mulss(a.xmm0, a.xmm2);
    a.cvttss2si(a.eax, a.xmm0);
    a.mov(a.r11d, 0x8da6b343);
    a.imul(a.eax, a.r11d);
    a.movss(a.xmm0, Assembler::value(kValueProgramY));
    a.mulss(a.xmm0, a.xmm2);
    a.cvttss2si(a.r9d, a.xmm0);
    a.mov(a.r11d, 0xd8163841);
    a.imul(a.r9d, a.r11d);
    a.xor_(a.eax, a.r9d);
    mixBits(a);
    a.shr(a.eax, 8);
    a.cvtsi2ss(a.xmm0, a.eax);
    a.mov(a.r11d, std::bit_cast<uint32_t>(1.0f / 16777216.0f));
    a.movd(a.xmm1, a.r11d);
    a.mulss(a.xmm0, a.xmm1);
    a.movss(Assembler::result(0), a.xmm0);
    a.ret();
    return entry;
}

uint32_t CodeEmitter::tileTransform(float extent, float bevel, float heightLow, float heightSpan) {
    Assembler& a = *assembler_;
    const uint32_t entry = a.begin();
    const uint32_t size = std::bit_cast<uint32_t>(extent);
    const uint32_t words[16] = {0,    0,    0, std::bit_cast<uint32_t>(1.0f),  size, size, 0, 0,
                                size, size, 0, std::bit_cast<uint32_t>(bevel), 0,    0,    0, 0};
    for (uint32_t k = 3; k < kResultWords; ++k) a.mov(Assembler::result(k), words[k]);
    a.mov(a.eax, a.dword[a.rdx + kFrameNodeWord]);
    mixBits(a);
    a.mov(a.r10d, std::bit_cast<uint32_t>(1.0f / 1023.0f));
    a.movd(a.xmm2, a.r10d);
    for (uint32_t k = 0; k < 3; ++k) {
        // u = ((h >> 10 k) & 1023) / 1023
        a.mov(a.r9d, a.eax);
        if (k != 0) a.shr(a.r9d, 10 * k);
        a.and_(a.r9d, 1023);
        a.cvtsi2ss(a.xmm0, a.r9d);
        a.mulss(a.xmm0, a.xmm2);
        if (k == 0) {
            // heightLow + heightSpan u
            a.mov(a.r10d, std::bit_cast<uint32_t>(heightSpan));
            a.movd(a.xmm1, a.r10d);
            a.mulss(a.xmm0, a.xmm1);
            a.mov(a.r10d, std::bit_cast<uint32_t>(heightLow));
            a.movd(a.xmm1, a.r10d);
            a.addss(a.xmm0, a.xmm1);
        }
        a.movss(Assembler::result(k), a.xmm0);
    }
    a.ret();
    return entry;
}

uint32_t CodeEmitter::frameAddress() {
    Assembler& a = *assembler_;
    const uint32_t entry = a.begin();
    a.mov(a.qword[a.rdx + kFrameResults], a.rdx);
    a.stmxcsr(Assembler::result(2));
    a.mov(Assembler::result(3), 0);
    a.ret();
    return entry;
}

uint32_t CodeEmitter::empty() {
    Assembler& a = *assembler_;
    const uint32_t entry = a.begin();
    a.ret();
    return entry;
}

uint32_t CodeEmitter::jumpToHost(const void* function, uint64_t tag) {
    Assembler& a = *assembler_;
    const uint32_t entry = a.begin();
    a.mov(a.r8, tag);
    a.mov(a.rax, reinterpret_cast<uint64_t>(function));
    a.jmp(a.rax);
    return entry;
}

uint32_t CodeEmitter::probe(uint32_t firstWord, uint32_t nodeWordAfter) {
    const uint32_t entry = assembler_->begin();
    assembler_->probe(firstWord, nodeWordAfter);
    return entry;
}

uint32_t CodeEmitter::size() const { return uint32_t(assembler_->getSize()); }

Bytes CodeEmitter::code() const {
    const uint8_t* begin = assembler_->getCode();
    return Bytes(begin, begin + assembler_->getSize());
}

}  // namespace velnorath::tools
