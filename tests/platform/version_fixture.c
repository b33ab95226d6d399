/* A second shared object of the build for the version tests: it reports the release, porting
 * number and build time from the same generated build values as the library. */
#include "zdb_build_info.h"

const char *get_version_fixture_version(int index) {
    switch (index) {
        case 0:
            return ZDB_BUILD_PORTING_NUMBER;
        case 8:
            return ZDB_BUILD_RELEASE;
        case 14:
            return ZDB_BUILD_TIME_TEXT;
        default:
            return "unknown";
    }
}
