// Interim start-up until the real one lands.
#include "platform/al_init.h"

#include <cstdarg>
#include <cstdio>

#include "platform/al_log.h"

extern "C" {

void al_init(const char *) {}
const char *al_get_progname(void) { return ""; }
const char *al_get_process_id(void) { return ""; }

void al_fatal(const char *source, int line, const char *format, ...) {
    char text[1028];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    Log_mesg(source, line, "Fatal", 0, "%s", text);
}
}
