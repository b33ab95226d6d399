/*
 * Translates the unreferenced-row mode of a REFERS TO path into the action code that table entries
 * carry.
 */
#include "db/lib/sql/VTNode/SQLVTTableInfo.h"

int32_t SQLVTTableInfo::ActionOfMode(int unrefMode) {
    switch (unrefMode) {
        case 2:
            return 1;
        case 3:
            return 3;
        case 4:
            return 2;
        default:
            return 0;
    }
}
