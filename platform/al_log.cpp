// Interim logger: writes every message to standard error until the real logger lands.
#include "platform/al_log.h"

#include <cstdarg>
#include <cstdio>

extern "C" {

void Log_mesg(const char *source, int line, const char *keyword, int, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::fprintf(stderr, "%s:%d:%s: ", source, line, keyword);
    std::vfprintf(stderr, format, ap);
    std::fputc('\n', stderr);
    va_end(ap);
}

void log_message_start(const char *keyword, int, const char *source, int line) {
    std::fprintf(stderr, "%s:%d:%s:\n", source, line, keyword);
}

void log_message_text(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
}

void log_message_end(void) {}
void log_set_progname(const char *, int, int, int) {}
void log_enable(void) {}
void log_disable(void) {}
void al_debug(unsigned, const char *, ...) {}
void log_set_log_hook(al_log_hook) {}
int redirect_stderr_for_trace(const char *, const char *) { return 0; }
}
