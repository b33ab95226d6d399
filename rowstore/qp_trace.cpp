// The classic engine's trace output.
#include "rowstore/qp_trace.h"

#include <cstdarg>
#include <cstdio>

// Sends diagnostics to standard error; qp_illegal goes through qp_trace at depth 0.
int32_t qp_trace_flags = 0;

void qp_trace(int depth, const char *format, ...) {
    // Comparing with the limit divided by 3 keeps depth * 3 from overflowing: 43 gives 129 blanks,
    // and so does anything deeper.
    const int blanks = depth <= 0                        ? 0
                       : depth > QP_TRACE_MAX_INDENT / 3 ? QP_TRACE_MAX_INDENT
                                                         : depth * 3;
    for (int i = 0; i < blanks; ++i) std::fputc(' ', stderr);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
}

void qp_illegal(const char *source, int line) {
    qp_trace(0, "Illegal condition at %s:%d\n", source, line);
}
