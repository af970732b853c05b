/* The public header compiles as strict C99 on its own and its functions link. */
#include <velnorath/velnorath.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    VelnorathVersionRecord version;
    VelnorathContext* context = NULL;
    memset(&version, 0, sizeof version);
    velnorathGetCurrentVersionImpl(&version, VELNORATH_API_VERSION);
    if (version.platform == NULL || strcmp(version.platform, "SSE2") != 0) {
        fprintf(stderr, "unexpected platform text\n");
        return 1;
    }
    if (velnorathContextInit(NULL, NULL) != VelnorathInvalidArgument) {
        fprintf(stderr, "a null result pointer must be refused\n");
        return 1;
    }
    (void)context;
    return 0;
}
