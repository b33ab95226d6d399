// Error reporting of the classic engine.
#include "classic/model/qc_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "classic/model/qc_query.h"
#include "rowstore/qp_trace.h"
#include "platform/al_mem.h"
#include "zdb_errno.h"

// Reports failures and keeps their cause in the query that Qpc_top points at. qc_fail formats a
// message, sends it through qc_error to the installed function, then has record_failure store it;
// qc_pass_on takes only the storing half. Storing runs through qc_set_errno and qc_append_error,
// and zdb_errno is set last, from the query's number. Since all of this works on process-wide
// state, acting for another query means switching Qpc_top first, as qc_failed does.
int32_t qc_error_count = 0;
int32_t qc_scan_line = 0;

// The current query lives beside the error report that reads it, so that code reporting through
// the report (the row store's transfer, which our driver links) does not take in the query
// records and the engine behind them.
QpcQuery *Qpc_top = nullptr;

namespace {

int default_error_function(int32_t, const char *) {
    qp_trace(0, "Function SQL_FUNC_ERROR not defined\n");
    return 0;
}

qc_error_fn g_error_function = default_error_function;

// Overwritten by each qc_error, so arguments of a report must not point into it.
char g_last_error[QC_ERROR_MAX] = "";  // the message of the last report

}  // namespace

const char *qc_last_error(void) {
    return g_last_error;
}

qc_error_fn qc_set_error_function(qc_error_fn fn) {
    qc_error_fn old = g_error_function;
    g_error_function = fn != nullptr ? fn : default_error_function;
    return old;
}

void qc_error(const char *format, ...) {
    ++qc_error_count;
    char *text = g_last_error;
    va_list ap;
    va_start(ap, format);
    // Formatting precedes the quiet test so that qc_last_error has the text even when the function
    // returns early.
    std::vsnprintf(text, sizeof g_last_error, format, ap);
    va_end(ap);
    if (Qpc_top != nullptr && (Qpc_top->flags & QPC_QUIET)) return;
    g_error_function(qc_scan_line, text);
    if (qp_trace_flags != 0) {
        // A line end is added only when the text lacks one; testing n first keeps an empty message
        // from reading text[-1].
        const size_t n = std::strlen(text);
        qp_trace(0, n > 0 && text[n - 1] == '\n' ? "%s" : "%s\n", text);
    }
}

namespace {

// The rule both forms of the route share: the current query's first failure is its cause (its
// number, and `text` without a closing line end as its text); zdb_errno follows the query.
int record_failure(int32_t code, const char *text) {
    if (Qpc_top == nullptr) {
        zdb_errno = code;
        return -1;
    }
    // Number and text are stored under one test, so they stay a pair from the same failure. After
    // 215, a later 301 leaves the query at 215 with its first text, and zdb_errno is 215 again.
    if (Qpc_top->error_number == 0) {
        const size_t n = std::strlen(text);
        qc_set_errno(code);
        qc_append_error("%.*s", static_cast<int>(n > 0 && text[n - 1] == '\n' ? n - 1 : n), text);
    }
    zdb_errno = Qpc_top->error_number;
    return -1;
}

}  // namespace

int qc_fail(int32_t code, const char *format, ...) {
    // A local buffer, because the error function called by qc_error may itself report and
    // overwrite g_last_error before record_failure reads the text.
    char text[QC_ERROR_MAX];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    qc_error("%s", text);
    return record_failure(code, text);
}

int qc_pass_on(int32_t code, const char *text) {
    // Must come first: 0 means "no error" in error_number, and the text lookup below needs the
    // replaced code.
    if (code == 0) code = QC_ERR_FAILED;
    char cut[QC_ERROR_MAX];
    std::snprintf(cut, sizeof cut, "%s",
                  text != nullptr && text[0] != '\0' ? text : zdb_error_text(code));
    return record_failure(code, cut);
}

int qc_refuse(const char *message, const char *detail) {
    if (detail != nullptr) return qc_fail(QC_ERR_ILLEGAL_STATE, "%s: '%s'", message, detail);
    return qc_fail(QC_ERR_ILLEGAL_STATE, "%s", message);
}

int qc_fail_no_memory(void) {
    return qc_fail(QC_ERR_OUT_OF_MEMORY, "No more memory");
}

uint64_t qc_memory_mark(void) {
    return al_mem_refusals();
}

int qc_settle_memory(QpcQuery *query, uint64_t mark, int result) {
    // Any refusal since the mark counts, even if the operation went on to succeed: mark 7 and
    // count 8 turn a result of 0 into -1.
    if (al_mem_refusals() == mark) return result;
    Qpc_top = query != nullptr && qc_valid_query_id(query) ? query : nullptr;
    // Without clearing, record_failure would keep the earlier error as the cause. Unlike in
    // qc_failed, Qpc_top is not put back afterwards.
    qc_clear_error();
    return qc_fail_no_memory();
}

int qc_failed(QpcQuery *query, int32_t fallback) {
    QpcQuery *const saved = Qpc_top;
    Qpc_top = query;
    const int rc = qc_pass_on(zdb_errno != 0 ? zdb_errno : fallback, nullptr);
    Qpc_top = saved;
    return rc;
}

void qc_set_errno(int32_t code) {
    if (Qpc_top == nullptr) {
        if (qp_trace_flags & QP_TRACE_ERRORS)
            qp_trace(0, "Errno %d while no current query\n", code);
        return;
    }
    if (qp_trace_flags & QP_TRACE_ERRORS)
        qp_trace(0, "Errno %d for query QID : %ld (original %d)\n", code,
                 static_cast<long>(Qpc_top->qid), Qpc_top->error_number);
    if (Qpc_top->error_number == 0) Qpc_top->error_number = code;
}

void qc_append_error(const char *format, ...) {
    char text[QC_ERROR_MAX];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (Qpc_top == nullptr) {
        qp_illegal("qc_error.c", __LINE__);
        if (qp_trace_flags & QP_TRACE_ERRORS)
            qp_trace(0, "Errmsg '%s' while no current query\n", text);
        return;
    }
    QpcQuery *q = Qpc_top;
    // Each call adds at most QC_ERROR_MAX - 1 bytes, but the collected text may grow beyond that.
    const size_t used = q->error_text != nullptr ? std::strlen(q->error_text) : 0;
    const size_t need = used + std::strlen(text) + 1;
    if (need > static_cast<size_t>(q->error_capacity)) {
        // Rounds up to a multiple of 256: a need of 256 stays 256, a need of 300 gives 512.
        const int32_t capacity = static_cast<int32_t>((need + 255) / 256 * 256);
        auto *grown = static_cast<char *>(
            al_alloc(capacity, AL_BY_ID | AL_FREEABLE | AL_ZERO, q->compile_group, nullptr));
        // The old text is still in place here; only the new message is lost.
        if (grown == nullptr) return;
        if (used > 0) std::memcpy(grown, q->error_text, used);
        // Capacity 0 marks a text that is not this function's to free; as need is at least 1, such
        // a text is copied and not written in place.
        if (q->error_text != nullptr && q->error_capacity > 0) al_free(q->error_text);
        q->error_text = grown;
        q->error_capacity = capacity;
    }
    // The count includes the terminator, and the copy starts on the old one.
    std::memcpy(q->error_text + used, text, need - used);
    if (qp_trace_flags & QP_TRACE_ERRORS)
        qp_trace(0, "Errmsg '%s' for query QID : %ld\n", text, static_cast<long>(q->qid));
}

void qc_clear_error(void) {
    if (Qpc_top == nullptr) return;
    Qpc_top->error_number = 0;
    // The buffer and its capacity stay for the next message.
    if (Qpc_top->error_text != nullptr && Qpc_top->error_capacity > 0) Qpc_top->error_text[0] = 0;
}
