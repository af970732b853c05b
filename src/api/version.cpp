// The version record: the engine's release, platform text and build stamp.
#include <velnorath/velnorath.h>

#include "velnorath_build_info.h"

namespace velnorath {
namespace {

constexpr uint32_t kTarget = 19;
constexpr uint32_t kGraphFormatVersion = 14;

// The fields every API version gets; target stays 0 unless the caller's version asks for more.
void fillVersionRecord(VelnorathVersionRecord* record) {
    record->target = 0;
    record->platform = "SSE2";
    record->major = VELNORATH_VERSION_MAJOR;
    record->minor = VELNORATH_VERSION_MINOR;
    record->patch = VELNORATH_VERSION_PATCH;
    record->extra = "";
    record->buildDate = VELNORATH_BUILD_DATE;
    record->buildNumber = VELNORATH_BUILD_NUMBER;
}

}  // namespace
}  // namespace velnorath

extern "C" {

VELNORATH_API void velnorathGetCurrentVersion(VelnorathVersionRecord* record) {
    if (record == nullptr) return;
    velnorath::fillVersionRecord(record);
}

VELNORATH_API void velnorathGetCurrentVersionImpl(VelnorathVersionRecord* record, uint32_t apiVersion) {
    if (record == nullptr) return;
    velnorath::fillVersionRecord(record);
    if (apiVersion >= 0x10001) {
        record->target = velnorath::kTarget;
        record->reserved52 = 0;
        record->apiVersion = VELNORATH_API_VERSION;
    }
    if (apiVersion >= 0x10008) record->formatVersion = velnorath::kGraphFormatVersion;
}

}  // extern "C"
