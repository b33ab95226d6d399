/* A small combined-driver library for the start checks of in-process drivers. It is built several
 * times, each build without one of the exports (COMBO_WITHOUT_INIT, COMBO_WITHOUT_SHM,
 * COMBO_WITHOUT_VERSION) or with another release text (COMBO_RELEASE). Its functions only count
 * their calls, which the tests read from combo_fixture_calls. */
#include "zdb_build_info.h"
#include "zdb_combo_driver.h"

#ifndef COMBO_RELEASE
#define COMBO_RELEASE ZDB_BUILD_RELEASE
#endif

int combo_fixture_calls = 0;

#ifndef COMBO_WITHOUT_INIT
int driver_init(int a, int b, int c, int d) {
    ++combo_fixture_calls;
    return a | b | c | d;
}
#endif

void driver_main_loop(void) {
    ++combo_fixture_calls;
}

#ifndef COMBO_WITHOUT_SHM
int AlShmSetCombo(const al_shm_combo_ops *table) {
    ++combo_fixture_calls;
    return table != 0 ? 0 : -1;
}
#endif

int IpcDirSetCombo(combo_read_fn read, combo_write_fn write, combo_close_fn close,
                   combo_reset_errors_fn reset_errors) {
    ++combo_fixture_calls;
    return read != 0 && write != 0 && close != 0 && reset_errors != 0 ? 0 : -1;
}

#ifndef COMBO_WITHOUT_VERSION
const char *get_version(int index) {
    switch (index) {
        case 0:
            return ZDB_BUILD_PORTING_NUMBER;
        case 8:
            return COMBO_RELEASE;
        case 14:
            return ZDB_BUILD_TIME_TEXT;
        default:
            return "unknown";
    }
}
#endif
