// Code copied onto executable pages runs in the Windows x64 convention the graph's code uses, and
// the pages are read+execute only.
#include "platform/executable_pages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace velnorath {
namespace {

// The registers the Windows x64 convention makes non-volatile, in the order the harness below
// loads and stores them.
struct RegisterState {
    uint64_t gpr[8];      // rbx, rbp, rdi, rsi, r12, r13, r14, r15
    uint8_t xmm[10][16];  // xmm6 .. xmm15
};
static_assert(sizeof(RegisterState) == 224);

struct HarnessState {
    RegisterState before;  // loaded into the registers just before the call
    RegisterState after;   // the registers as the call left them
};

const char* const kGprNames[8] = {"rbx", "rbp", "rdi", "rsi", "r12", "r13", "r14", "r15"};

}  // namespace
}  // namespace velnorath

// callWin64WithRegisters(entry, argument1, argument2, state): loads state->before into every
// non-volatile register, calls entry(argument1, argument2) with a 32-byte home area and a 16-byte
// aligned stack, stores the registers into state->after and restores its own caller's registers.
extern "C" void callWin64WithRegisters(const void* entry, const void* argument1, void* argument2,
                                       velnorath::HarnessState* state);
asm(R"(
    .text
    .p2align 4
    .globl callWin64WithRegisters
    .hidden callWin64WithRegisters
    .type callWin64WithRegisters, @function
callWin64WithRegisters:
    .intel_syntax noprefix
    push rbp
    push rbx
    push r12
    push r13
    push r14
    push r15
    push rcx
    sub rsp, 48
    mov [rsp + 32], rdi
    mov r11, rcx
    mov rcx, rsi
    movdqu xmm6, [r11 + 64]
    movdqu xmm7, [r11 + 80]
    movdqu xmm8, [r11 + 96]
    movdqu xmm9, [r11 + 112]
    movdqu xmm10, [r11 + 128]
    movdqu xmm11, [r11 + 144]
    movdqu xmm12, [r11 + 160]
    movdqu xmm13, [r11 + 176]
    movdqu xmm14, [r11 + 192]
    movdqu xmm15, [r11 + 208]
    mov rbx, [r11]
    mov rbp, [r11 + 8]
    mov rdi, [r11 + 16]
    mov rsi, [r11 + 24]
    mov r12, [r11 + 32]
    mov r13, [r11 + 40]
    mov r14, [r11 + 48]
    mov r15, [r11 + 56]
    call qword ptr [rsp + 32]
    mov r11, [rsp + 48]
    mov [r11 + 224], rbx
    mov [r11 + 232], rbp
    mov [r11 + 240], rdi
    mov [r11 + 248], rsi
    mov [r11 + 256], r12
    mov [r11 + 264], r13
    mov [r11 + 272], r14
    mov [r11 + 280], r15
    movdqu [r11 + 288], xmm6
    movdqu [r11 + 304], xmm7
    movdqu [r11 + 320], xmm8
    movdqu [r11 + 336], xmm9
    movdqu [r11 + 352], xmm10
    movdqu [r11 + 368], xmm11
    movdqu [r11 + 384], xmm12
    movdqu [r11 + 400], xmm13
    movdqu [r11 + 416], xmm14
    movdqu [r11 + 432], xmm15
    add rsp, 56
    pop r15
    pop r14
    pop r13
    pop r12
    pop rbx
    pop rbp
    ret
    .att_syntax prefix
    .size callWin64WithRegisters, . - callWin64WithRegisters
)");

namespace velnorath {
namespace {

using ParameterCall = __attribute__((ms_abi)) void (*)(const void* constants, void* frame);

// results[0] = c[0] * c[1] + c[2], results[1] = 2.0f * results[0], written at frame + 32 and + 36.
// Uses and restores rbx, rsi and rdi (pushed) and xmm6 (kept in its home area).
const uint8_t kGoodCode[] = {
    0x53,                          // push rbx
    0x56,                          // push rsi
    0x57,                          // push rdi
    0x0f, 0x11, 0x74, 0x24, 0x20,  // movups [rsp+32], xmm6   (the caller's home area)
    0x8b, 0x19,                    // mov ebx, [rcx]
    0x8b, 0x71, 0x04,              // mov esi, [rcx+4]
    0x89, 0xdf,                    // mov edi, ebx
    0x0f, 0xaf, 0xfe,              // imul edi, esi
    0x03, 0x79, 0x08,              // add edi, [rcx+8]
    0x89, 0x7a, 0x20,              // mov [rdx+32], edi
    0xf3, 0x0f, 0x2a, 0xf7,        // cvtsi2ss xmm6, edi
    0xf3, 0x0f, 0x58, 0xf6,        // addss xmm6, xmm6
    0xf3, 0x0f, 0x11, 0x72, 0x24,  // movss [rdx+36], xmm6
    0x31, 0xdb,                    // xor ebx, ebx
    0x31, 0xf6,                    // xor esi, esi
    0x31, 0xff,                    // xor edi, edi
    0x66, 0x0f, 0xef, 0xf6,        // pxor xmm6, xmm6
    0x0f, 0x10, 0x74, 0x24, 0x20,  // movups xmm6, [rsp+32]
    0x5f,                          // pop rdi
    0x5e,                          // pop rsi
    0x5b,                          // pop rbx
    0xc3,                          // ret
};

struct Frame {
    uint64_t words[4];
    uint32_t results[16];
};

HarnessState filledState() {
    HarnessState state;
    for (int i = 0; i < 8; ++i) {
        state.before.gpr[i] = 0x0123456789abcdefull ^ (0x1111111111111111ull * uint64_t(i + 1));
    }
    for (int r = 0; r < 10; ++r) {
        for (int b = 0; b < 16; ++b) {
            state.before.xmm[r][b] = uint8_t(0x40 + r * 16 + b);
        }
    }
    std::memset(&state.after, 0, sizeof(state.after));
    return state;
}

// The names of the non-volatile registers the call changed.
std::vector<std::string> changedRegisters(const HarnessState& state) {
    std::vector<std::string> changed;
    for (int i = 0; i < 8; ++i) {
        if (state.before.gpr[i] != state.after.gpr[i]) {
            changed.push_back(kGprNames[i]);
        }
    }
    for (int r = 0; r < 10; ++r) {
        if (std::memcmp(state.before.xmm[r], state.after.xmm[r], 16) != 0) {
            changed.push_back("xmm" + std::to_string(6 + r));
        }
    }
    return changed;
}

// The permission field of the /proc/self/maps line whose range holds address; empty when none.
std::string mappingPermissions(const void* address) {
    const uintptr_t where = reinterpret_cast<uintptr_t>(address);
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) {
        return "";
    }
    std::string found;
    char line[512];
    while (std::fgets(line, sizeof(line), maps) != nullptr) {
        unsigned long start = 0;
        unsigned long end = 0;
        char permissions[8] = {};
        if (std::sscanf(line, "%lx-%lx %7s", &start, &end, permissions) == 3 && where >= start && where < end) {
            found = permissions;
            break;
        }
    }
    std::fclose(maps);
    return found;
}

class ExecutablePagesTest : public testing::Test {
protected:
    void* place(const uint8_t* code, size_t size) {
        pages_ = copyCodeToExecutable(code, size);
        size_ = size;
        return pages_;
    }
    void TearDown() override { releaseExecutable(pages_, size_); }

    void* pages_ = nullptr;
    size_t size_ = 0;
};

TEST_F(ExecutablePagesTest, CodeRunsThroughTheWindowsConvention) {
    void* pages = place(kGoodCode, sizeof(kGoodCode));
    ASSERT_NE(pages, nullptr);

    alignas(16) const uint32_t constants[4] = {7, 9, 5, 0};
    Frame frame{};
    reinterpret_cast<ParameterCall>(pages)(constants, &frame);
    EXPECT_EQ(frame.results[0], 68u);
    float twice;
    std::memcpy(&twice, &frame.results[1], sizeof(twice));
    EXPECT_EQ(twice, 136.0f);
}

TEST_F(ExecutablePagesTest, CodeKeepsEveryNonVolatileRegister) {
    void* pages = place(kGoodCode, sizeof(kGoodCode));
    ASSERT_NE(pages, nullptr);

    alignas(16) const uint32_t constants[4] = {3, 4, 1000, 0};
    Frame frame{};
    HarnessState state = filledState();
    callWin64WithRegisters(pages, constants, &frame, &state);
    EXPECT_EQ(frame.results[0], 1012u);
    EXPECT_EQ(changedRegisters(state), std::vector<std::string>{});
}

// The harness must see a violation, or the test above proves nothing: each of these blobs changes
// one non-volatile register and returns.
TEST_F(ExecutablePagesTest, HarnessSeesAClobberedRegister) {
    struct Case {
        std::vector<uint8_t> code;
        const char* clobbered;
    };
    const Case cases[] = {
        {{0xbb, 0x5a, 0x5a, 0x00, 0x00, 0xc3}, "rbx"},   // mov ebx, 0x5a5a
        {{0x31, 0xed, 0xc3}, "rbp"},                     // xor ebp, ebp
        {{0x31, 0xff, 0xc3}, "rdi"},                     // xor edi, edi
        {{0xbe, 0x01, 0x00, 0x00, 0x00, 0xc3}, "rsi"},   // mov esi, 1
        {{0x45, 0x31, 0xe4, 0xc3}, "r12"},               // xor r12d, r12d
        {{0x49, 0xff, 0xc7, 0xc3}, "r15"},               // inc r15
        {{0x0f, 0x57, 0xf6, 0xc3}, "xmm6"},              // xorps xmm6, xmm6
        {{0x66, 0x45, 0x0f, 0x76, 0xc9, 0xc3}, "xmm9"},  // pcmpeqd xmm9, xmm9
        {{0x45, 0x0f, 0x57, 0xff, 0xc3}, "xmm15"},       // xorps xmm15, xmm15
        // Saves and restores only the low half of xmm7 (movsd), losing the upper 64 bits.
        {{0xf2, 0x0f, 0x11, 0x7c, 0x24, 0x08, 0x0f, 0x57, 0xff, 0xf2, 0x0f, 0x10, 0x7c, 0x24, 0x08, 0xc3}, "xmm7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clobbered);
        void* pages = copyCodeToExecutable(c.code.data(), c.code.size());
        ASSERT_NE(pages, nullptr);
        Frame frame{};
        HarnessState state = filledState();
        callWin64WithRegisters(pages, nullptr, &frame, &state);
        EXPECT_EQ(changedRegisters(state), std::vector<std::string>{c.clobbered});
        releaseExecutable(pages, c.code.size());
    }
}

TEST_F(ExecutablePagesTest, PagesAreReadExecuteOnlyAndHoldAnExactCopy) {
    const size_t pageSize = size_t(sysconf(_SC_PAGESIZE));
    std::vector<uint8_t> code(3 * pageSize + 5);
    for (size_t i = 0; i < code.size(); ++i) {
        code[i] = uint8_t(i * 131 + 7);
    }
    void* pages = place(code.data(), code.size());
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pages) % pageSize, 0u);
    EXPECT_EQ(std::memcmp(pages, code.data(), code.size()), 0);
    for (size_t offset = 0; offset < code.size(); offset += pageSize) {
        EXPECT_EQ(mappingPermissions(static_cast<uint8_t*>(pages) + offset), "r-xp") << "offset " << offset;
    }
}

TEST_F(ExecutablePagesTest, ReleaseUnmapsThePages) {
    void* pages = copyCodeToExecutable(kGoodCode, sizeof(kGoodCode));
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(mappingPermissions(pages), "r-xp");
    releaseExecutable(pages, sizeof(kGoodCode));
    EXPECT_EQ(mappingPermissions(pages), "");
}

TEST_F(ExecutablePagesTest, NoCodeOrNoRoomGivesNull) {
    EXPECT_EQ(copyCodeToExecutable(kGoodCode, 0), nullptr);
    EXPECT_EQ(copyCodeToExecutable(nullptr, 16), nullptr);
    // Sizes no mapping can hold: the rounding to pages overflows, or the address space is too small.
    EXPECT_EQ(copyCodeToExecutable(kGoodCode, SIZE_MAX), nullptr);
    EXPECT_EQ(copyCodeToExecutable(kGoodCode, size_t(1) << 50), nullptr);
    releaseExecutable(nullptr, 0);
    releaseExecutable(nullptr, 16);
}

}  // namespace
}  // namespace velnorath
