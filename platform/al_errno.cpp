// Interim error number until the error-text module lands.
#include "zdb_errno.h"

extern "C" {
int zdb_errno = 0;
const char *zdb_error_text(int) { return ""; }
}
