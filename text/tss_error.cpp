// Error reports of the text layer.
#include "text/tss_error.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/al_env.h"
#include "platform/al_init.h"

namespace {

// Builds a single report text per call from a numbered format table and hands it to the installed
// handler or, without one, to standard error. tss_error drives the path: abort setting on the
// first call, prefix, message, delivery, then the checks that can end the process. Handler, spare
// slot, keep flag, locale name and abort countdown are process-wide state that the setters change
// and later reports read. A text's position in the table is its message number, so entries must
// keep their order and callers' arguments must match the conversions.
const char *const kMessages[TSS_MESSAGE_COUNT] = {
    "Error 0",
    "Set number 0 is reserved for ISO Latin 1.\n",
    "Illegal character value for set 0 (ISO Latin 1).\n",
    "Bad token: %s.\n",
    "syntax error.\n",
    "Bad escape character: %s.\n",
    "Bad character set specification.\n",
    "%s: Too many sort items.\n",
    "%s: Too many case items.\n",
    "%s: Too many digit items.\n",
    "%s: Too many space items.\n",
    "Bad allocation syntax\n",
    "Bad expression construct\n",
    "Bad header\n",
    "Bad allocation syntax error\n",
    "%d : bad set number; must be between 0 and %d\n",
    "set %d already used by %s\n",
    "Expression error\n",
    "Range 0x%x-0x%x overlaps 0x%x-0x%x (%s)\n",
    "Range 0x%x-0x%x overlaps 0x%x-0x%x after conversion (%s)\n",
    "*** Error at line %d:\n",
    "*** Error in %s:\n",
    "Write error %d\n",
    "Can't open %s\n",
    "Can't open or read %s\n",
    "Can't find TSS characterset '%s' for locale '%s'\n",
    "Can't set NLS locale '%s'\n",
    "Bad line in %s (%s)\n",
    "Can't find locale '%s' in %s\n",
    "Can't convert EXT character 0x%x\n",
    "Can't convert TSS character 0x%x\n",
    "Can't convert intrinsic character 0x%x (set %d)\n",
    "Error in locale '%s'\n",
    "Can't open or read %s\n",
    "Error at line %d of %s\n",
    "Seek error\n",
    "Set number %d referenced in %s not available in %s\n",
    "Bad set number: %d\n",
    "Illegal switch value: %d\n",
    "Partial multibyte character at end of string\n",
    "Incomplete multibyte character\n",
    "Target string (%d) not big enough (source %d)\n",
    "Incomplete multibyte string detected\n",
    "Scanner: %s\n",
    "Can't determine weight of character 0x%x\n",
    "Too many code features (>%d)\n",
    "Bad range\n",
    "Unexpected end of string detected during conversion\n",
    "Invalid internal factor: %d\n",
    "Invalid external factor: %d\n",
    "Characterset '%s' defined but empty (locale = '%s')\n",
    "Couldn't link shared memory\n",
    "IMPLEMENTATION ERROR (%s[%d])\n",
    "Database error %d while opening ztaad110 in company 000\n",
};

// The report text is built in a buffer of this size; longer texts are cut (NUL always written).
constexpr size_t kReportSize = 512;

tss_error_handler g_handler = nullptr;
// Null marks the slot as empty, the only state in which a save writes to it.
tss_error_handler g_spare = nullptr;
bool g_keep = false;
char g_locale[64];
bool g_locale_set = false;
bool g_abort_read = false;
// Zero means abort mode is off; otherwise the number of reports left until the abort.
signed char g_abort_countdown = 0;

// Appends formatted text at `*used` without passing the buffer end.
void append(char *buf, size_t *used, const char *format, ...) ZDB_PRINTF(3, 4);
void append(char *buf, size_t *used, const char *format, ...) {
    if (*used + 1 >= kReportSize) return;
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf + *used, kReportSize - *used, format, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would need, so the advance is capped at the space
    // left: with 500 used and 40 wanted, 11 are added, and at 511 later appends return at once.
    if (n > 0) *used += std::min(static_cast<size_t>(n), kReportSize - 1 - *used);
}

// Takes a va_list because tss_error forwards its own arguments. The format is looked up at run
// time, so the compiler cannot check the arguments against it.
void append_message(char *buf, size_t *used, int number, va_list ap) {
    if (*used + 1 >= kReportSize) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::vsnprintf(buf + *used, kReportSize - *used, tss_message_text(number), ap);
#pragma GCC diagnostic pop
    if (n > 0) *used += std::min(static_cast<size_t>(n), kReportSize - 1 - *used);
}

// Reads TSSABORT once: a whole decimal number 1..127 switches abort mode on with that countdown;
// anything else (other characters around or inside the number included) leaves it off.
void read_abort_setting() {
    // Set before parsing, so a missing or malformed value is not looked up again.
    g_abort_read = true;
    const char *v = al_getenv("TSSABORT", 0);
    if (v == nullptr) return;
    int n = 0;
    const char *p = v;
    // Stopping once n passes 127 keeps long digit strings from overflowing: "99999" stops at 999
    // and is rejected below.
    for (; *p >= '0' && *p <= '9' && n <= 127; ++p) n = n * 10 + (*p - '0');
    if (p == v || *p != '\0' || n < 1 || n > 127) return;
    g_abort_countdown = static_cast<signed char>(n);
}

// Compares the whole severity, while tss_error tests only bit 0: severity 3 returns 2 here and
// does not exit.
int fatal_handler(int severity, const char *text) {
    if (severity == TSS_SEV_ERROR) {
        tss_write_stderr(text, std::strlen(text));
        std::exit(1);
    }
    return severity - 1;
}

}  // namespace

extern "C" {

const char *tss_message_text(int number) {
    if (number < 0 || number >= TSS_MESSAGE_COUNT) return "Unknown error code\n";
    return kMessages[number];
}

int tss_error(int severity, const char *routine, int number, ...) {
    if (!g_abort_read) read_abort_setting();
    bool has_routine = routine != nullptr && routine[0] != '\0';
    char text[kReportSize];
    size_t used = 0;
    text[0] = '\0';
    int result;
    va_list ap;
    va_start(ap, number);
    if (g_handler != nullptr) {
        if (g_locale_set)
            append(text, &used, "(%s) ", g_locale);
        else
            append(text, &used, "(Unknown locale) ");
        if (has_routine) append(text, &used, "*** Error in %s:\n", routine);
        append_message(text, &used, number, ap);
        result = g_handler(severity, text);
    } else {
        if (has_routine) append(text, &used, "*** Error in %s:\n", routine);
        append_message(text, &used, number, ap);
        tss_write_stderr(text, used);
        // The length of the built text, at most 511.
        result = static_cast<int>(used);
    }
    va_end(ap);
    // Counted after delivery, so the last report is seen before the abort: with 3 the countdown
    // goes 2, 1, 0 and the third report aborts.
    if (g_abort_countdown > 0 && --g_abort_countdown == 0) {
        char line[kReportSize];
        int n = std::snprintf(line, sizeof line, "%s: tss_error: aborting process...\n",
                              al_get_progname());
        // snprintf can return a negative value or more than fits; both are clamped to what the
        // buffer holds.
        tss_write_stderr(line, std::min(static_cast<size_t>(n > 0 ? n : 0), sizeof line - 1));
        std::abort();
    }
    if (g_handler == nullptr && (severity & 1) != 0) std::exit(1);
    return result;
}

void TSSset_error_handler(tss_error_handler fn) {
    g_handler = fn;
}
tss_error_handler TSSget_error_handler(void) {
    return g_handler;
}

void TSSsave_error_handler(void) {
    if (g_spare == nullptr) g_spare = g_handler;
}

tss_error_handler TSSrestore_error_handler(void) {
    // The slot is emptied afterwards, so a second restore in a row leaves no handler installed.
    g_handler = g_spare;
    g_spare = nullptr;
    return g_handler;
}

void TSSkeep_error_handler(int flag) {
    g_keep = flag != 0;
}

void TSSfatal_errors(int flag) {
    // Blocks both flag values; the direct set, save and restore calls ignore the keep flag.
    if (g_keep) return;
    if (flag == 1) {
        // Must come before the assignment, or the spare slot would receive fatal_handler itself.
        TSSsave_error_handler();
        g_handler = fatal_handler;
    } else if (flag == 0) {
        TSSrestore_error_handler();
    }
}

void TSSset_message_locale(const char *name) {
    if (name == nullptr) {
        g_locale_set = false;
        g_locale[0] = '\0';
        return;
    }
    std::snprintf(g_locale, sizeof g_locale, "%s", name);
    g_locale_set = true;
}

}  // extern "C"

extern "C" void tss_write_stderr(const char *text, size_t length) {
    std::fflush(stderr);
    while (length > 0) {
        // write may accept only part of the text, so the loop goes on with the rest; a zero result
        // ends it too, which prevents endless spinning.
        ssize_t w = ::write(STDERR_FILENO, text, length);
        if (w <= 0) return;
        text += w;
        length -= static_cast<size_t>(w);
    }
}
