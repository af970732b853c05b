// velnorath-render: reports the engine's version record and the processor features it found.
#include <velnorath/velnorath.h>

#include <cstdio>

#include "runtime/cpu_features.h"

namespace {

void printFeatures(uint32_t flags) {
    struct Feature {
        uint32_t bit;
        const char* name;
    };
    const Feature features[] = {{velnorath::CpuMmx, "mmx"},     {velnorath::CpuSse, "sse"},
                                {velnorath::CpuSse2, "sse2"},   {velnorath::CpuSse3, "sse3"},
                                {velnorath::CpuSsse3, "ssse3"}, {velnorath::CpuSse41, "sse4.1"},
                                {velnorath::CpuAvx, "avx"},     {velnorath::CpuF16c, "f16c"}};
    std::printf("processor features 0x%03x:", flags);
    for (const Feature& feature : features) {
        if (flags & feature.bit) std::printf(" %s", feature.name);
    }
    std::printf("\nfloating-point policy: MXCSR |= 0x%04x\n", velnorath::mxcsrPolicyFor(flags));
}

}  // namespace

int main() {
    VelnorathVersionRecord version{};
    velnorathGetCurrentVersionImpl(&version, VELNORATH_API_VERSION);
    std::printf("velnorath %u.%u.%u (build %u, %s), platform %s, graph format %u, target %u\n", version.major,
                version.minor, version.patch, version.buildNumber, version.buildDate, version.platform,
                version.formatVersion, version.target);
    printFeatures(velnorath::cpuFeatureFlags());
    return 0;
}
