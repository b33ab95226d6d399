// The hints of the classic grammar: index hints, the row mode, array fetches, buffer sizes, hint
// strings and flags, kept with the current select part.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "classic/model/qc_error.h"
#include "classic/model/qc_query.h"
#include "classic/run/qp_conv.h"
#include "classic/syntax/qc_grammar_actions.h"
#include "classic/syntax/qc_grammar_internal.h"
#include "rowstore/qp_trace.h"

namespace {

using qcgrammar::copy_text;

// Stores the hints of a statement in the QpcHints record of the current select part, as the
// grammar reads them. qc_hints_begin makes that record and must run first, since the functions
// that store a hint reach it through hints() and silently do nothing without it. Index numbers are
// gathered in state shared by the file and stay there until cleared; qc_index_hint checks them
// against the table before it adds the hint. The other hints mark themselves in the record's
// flags, so a repeat is reported and the first value stays.
constexpr int kMaxIndexNumbers = 5;  // one past the limit, so that the limit can be reported

int g_index_numbers[kMaxIndexNumbers];
int g_index_count = 0;

// The number of a hint's INTEGER token, clamped to the int range.
int hint_number(const char *digits) {
    // An overlong number saturates at the largest long in strtol, so it also ends up as INT_MAX.
    long value = std::strtol(digits, nullptr, 10);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

QpcHints *hints() {
    return qc_current_sel != nullptr ? qc_current_sel->hints : nullptr;
}

}  // namespace

void qc_hints_begin(void) {
    if (qc_current_sel == nullptr) return;
    auto *h = static_cast<QpcHints *>(qp_alloc(sizeof(QpcHints)));
    // The hints join the compile group of the current query. When memory runs out the select part
    // gets a null record, and the hints that follow are dropped.
    if (h != nullptr && Qpc_top != nullptr) h->group = Qpc_top->compile_group;
    qc_current_sel->hints = h;
}

void qc_index_numbers_clear(void) {
    g_index_count = 0;
}

void qc_index_number(const char *digits) {
    // The count goes on past the array, so six written numbers give a count of 6 with five of them
    // stored.
    if (g_index_count < kMaxIndexNumbers) g_index_numbers[g_index_count] = hint_number(digits);
    ++g_index_count;
}

void qc_index_hint(const char *table_name, int direction) {
    QpcHints *h = hints();
    if (h == nullptr) return;
    QpcTable *table = qc_find_table(table_name, qc_current_sel, nullptr, 0x1);
    if (table == nullptr) {
        qc_error("Table '%s' not in query.", table_name);
        return;
    }
    // A count of 5 is passed on as it is and tells qc_add_index_hint that more than four numbers
    // were written; the loop below looks up just the first four.
    int count = g_index_count < kMaxIndexNumbers ? g_index_count : kMaxIndexNumbers;
    for (int i = 0; i < count && i < 4; ++i) {
        bool found = false;
        for (int k = 0; k < table->dd->key_count; ++k)
            if (table->dd->keys[k].number == g_index_numbers[i]) found = true;
        if (!found) {
            qc_error("No index %d on table '%s'", g_index_numbers[i], table->name);
            return;
        }
    }
    // Compares table records, not names, so two entries of one dictionary table can each have a
    // hint.
    for (QpcIndexHint *hint = h->index_hints; hint != nullptr; hint = hint->next)
        if (hint->table == table) {
            qc_error("Multiple index hints specified on table %s", table->name);
            return;
        }
    qc_add_index_hint(h, table, direction, g_index_numbers, count);
}

void qc_hint_row_mode(int mode) {
    QpcHints *h = hints();
    if (h == nullptr) return;
    if (h->flags & 0x10) {
        qc_error("Row mode already specified");
        return;
    }
    // The bit, not the value, says that a mode was written, so a mode of 0 still counts as
    // specified.
    h->flags |= 0x10;
    h->row_mode = static_cast<int8_t>(mode);
}

void qc_hint_array_fetch(int mode) {
    QpcHints *h = hints();
    if (h == nullptr) return;
    if (h->flags & 0x4) {
        qc_error("Array fetch mode already specified");
        return;
    }
    h->flags |= 0x4;
    h->array_fetch = static_cast<int8_t>(mode);
}

void qc_hint_array_size(const char *digits) {
    QpcHints *h = hints();
    if (h == nullptr) return;
    int n = hint_number(digits);
    // The range is tested before the repeat, so a refused size leaves the bit clear and a later
    // valid one is still accepted.
    if (n < 1) {
        qc_error("Array size must be at least 1");
        return;
    }
    if (h->flags & 0x8) {
        qc_error("Array size already specified");
        return;
    }
    h->flags |= 0x8;
    h->array_size = n;
}

void qc_hint_buffer(const char *digits) {
    QpcHints *h = hints();
    if (h == nullptr) return;
    int n = hint_number(digits);
    if (n < 1) {
        qc_error("Buffer size must be at least 1");
        return;
    }
    if (h->flags & 0x2) {
        qc_error("Buffer size already specified");
        return;
    }
    h->flags |= 0x2;
    h->buffer_rows = n;
}

void qc_hint_string(const char *text) {
    QpcHints *h = hints();
    if (h == nullptr) return;
    if (std::strlen(text) >= QC_STRING_HINT_MAX) {
        qc_error("String hint too long, max. %d", QC_STRING_HINT_MAX);
        return;
    }
    if (h->flags & 0x20) {
        qc_error("String hint already specified");
        return;
    }
    h->flags |= 0x20;
    // Copied into the compile group, so the hint does not depend on the caller's buffer.
    h->string_hint = copy_text(text);
}

void qc_hint_flag(int flag, const char *message) {
    QpcHints *h = hints();
    if (h == nullptr) return;
    if (h->flags & flag) {
        qc_error("%s", message);
        return;
    }
    // These hints have no value: the bit itself is the hint, and the caller supplies the text for
    // a repeat.
    h->flags |= flag;
}
