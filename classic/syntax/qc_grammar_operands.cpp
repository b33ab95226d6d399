// The operands of the classic grammar: numbers, strings, host variables, the current date and
// time, dates and timestamps, aggregates, subscripts and combined values.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "classic/model/qc_error.h"
#include "classic/model/qc_query.h"
#include "classic/run/qp_conv.h"
#include "classic/run/qp_oper.h"
#include "classic/syntax/qc_grammar_actions.h"
#include "classic/syntax/qc_grammar_internal.h"
#include "platform/al_tz.h"
#include "zdb_date.h"
#include "zdb_dd.h"

namespace {

using qcgrammar::copy_text;
using qcgrammar::record_operand;

// Reads a decimal number of up to 9 digits at *p; -1 when none (or too long).
long read_number(const char *&p) {
    long value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        // Nine digits give at most 999999999, which fits an int, so the callers can cast the
        // result without loss. A sign or a blank is not a digit and gives -1 at the start.
        if (++digits > 9) return -1;
        value = value * 10 + (*p++ - '0');
    }
    return digits == 0 ? -1 : value;
}

bool expect(const char *&p, char c) {
    // The position moves on a match only. At the end of the text the terminator matches none of
    // the separators asked for, so reading cannot run past it.
    if (*p != c) return false;
    ++p;
    return true;
}

// Whether the select list of `sel` holds an aggregate (any function but COUNT) over `use`.
bool aggregated_in_select_list(const QpcSelPart *sel, const QpcColUse *use) {
    for (auto *item = static_cast<const QpcSelItem *>(sel->items); item != nullptr;
         item = item->next) {
        const int function = item->kind & QPC_ITEM_FUNCTION;
        QpcTable *table = nullptr;
        dd_column *column = nullptr;
        // qc_item_column fills in table and column, so it has to come before the comparisons. The
        // function itself is not compared: MIN over a column also admits MAX over it.
        if (function != 0 && function != QPC_FN_COUNT && qc_item_column(item, &table, &column) &&
            table == use->table && column == use->column)
            return true;
    }
    return false;
}

// A HAVING operand of the function record (column, function) of `table`, found or added; null
// when memory runs out.
QpOperand *function_operand(QpcTable *table, dd_column *column, int function) {
    QpcFunction *f = qc_function_record(table, column, function);
    return f != nullptr ? record_operand(QPC_HAVING, f) : nullptr;
}

// The first table of `sel` (number 0), or null.
QpcTable *first_table(QpcSelPart *sel) {
    QpcTable *first = nullptr;
    // The table's number decides, not its place in the list, so the whole list is searched.
    for (QpcTable *t = sel->tables; t != nullptr; t = t->next)
        if (t->number == 0) first = t;
    return first;
}

}  // namespace

QpOperand *qc_long_operand(long value) {
    // Integers, today's date, dates and timestamps all end here as plain QP_LONG values.
    QpOperand *op = qp_new_operand(QP_LONG);
    if (op != nullptr) op->value.lng = value;
    return op;
}

QpOperand *qc_integer_operand(const char *digits, int negative) {
    // A long holds 32 bits: a written integer beyond them is taken as the real number it is, so
    // that it compares and computes by its value rather than by its low 32 bits.
    const double value = std::strtod(digits, nullptr);
    // The sign is applied before the range test because the range is not symmetric: 2147483648
    // becomes a real number, while the same digits with `negative` set give -2147483648 and stay
    // an integer.
    const double signed_value = negative ? -value : value;
    if (signed_value < INT32_MIN || signed_value > INT32_MAX)
        return qc_real_operand(digits, negative);
    const long whole = std::strtol(digits, nullptr, 10);
    return qc_long_operand(negative ? -whole : whole);
}

QpOperand *qc_real_operand(const char *text, int negative) {
    auto *record = static_cast<QpDouble *>(qp_alloc(sizeof(QpDouble)));
    QpOperand *op = record_operand(QP_DOUBLE, record);
    // Either allocation can fail on its own, so both are checked before the record is filled in.
    if (record == nullptr || op == nullptr) return nullptr;
    record->digits = 0xFF;
    record->rounding = 0xFF;
    double value = std::strtod(text, nullptr);
    record->value = negative ? -value : value;
    return op;
}

QpOperand *qc_string_operand(const char *text) {
    QpOperand *op = qp_new_operand(QP_STRING);
    if (op == nullptr) return nullptr;
    // The operand needs its own copy in the compile group, because the scanner's token group is
    // emptied when the parse ends.
    op->value.str = copy_text(text);
    return op->value.str != nullptr ? op : nullptr;
}

QpOperand *qc_hostvar_operand(const char *text) {
    // The name is looked up and reported without its colon, so ":x" and "x" lead to the same
    // entry.
    const char *name = text[0] == ':' ? text + 1 : text;
    QpcHostvarEntry *entry = qc_find_hostvar(name);
    if (entry == nullptr) return nullptr;
    if ((qc_parse_mode & QC_PARSE_COLLECT_NAMES) && qc_note_host_var != nullptr)
        qc_note_host_var(name, 2);
    // The operand points to the query's entry rather than to a copy, so every use of one name
    // shares it.
    return record_operand(QPC_HOSTVAR, entry);
}

QpOperand *qc_current_operand(int timestamp) {
    // Needs a current query, which holds one entry for the date and one for the timestamp. The
    // first use fills the entry in and later uses share it.
    QpcHostvarEntry *entry = timestamp ? &Qpc_top->now : &Qpc_top->today;
    if (entry->name == nullptr) {
        entry->name = copy_text(timestamp ? "current_timestamp" : "current_date");
        entry->value_kind = QP_LONG;
        entry->declared_type = 3;
    }
    return record_operand(QPC_HOSTVAR, entry);
}

QpOperand *qc_aggregate_operand(int function, const char *name) {
    QpcSelPart *sel = qc_current_sel;
    if (sel == nullptr) return nullptr;
    QpcColUse *use = nullptr;
    const size_t length = name != nullptr ? std::strlen(name) : 0;
    // The length test keeps the pointer inside the name and leaves at least one character for the
    // table: "ord.*" has length 5, the comparison starts at offset 3, and the table name is "ord".
    if (function == QPC_FN_COUNT && length > 2 && std::strcmp(name + length - 2, ".*") == 0) {
        // COUNT(t.*) counts rows, as COUNT(*) does: table t must be one of the select part's.
        const std::string table_name(name, length - 2);
        if (qc_find_table(table_name.c_str(), sel, nullptr, 0x1) == nullptr) {
            qc_error("Unknown table '%s'", table_name.c_str());
            return nullptr;
        }
        // From here on it is handled as COUNT without a column, on the path at the end of the
        // function.
        name = nullptr;
    }
    if (name != nullptr) {
        // Neither outer select parts nor the dictionary are searched, and in this mode an unknown
        // name is not reported by qc_find_column, so it is reported here.
        use = qc_find_column(sel, name, 0, 0);
        if (use == nullptr) {
            qc_error("Unknown column '%s'", name);
            return nullptr;
        }
    }
    // In HAVING, an aggregate other than COUNT needs a column that the select list already
    // aggregates: with MIN(price) selected, MAX(price) passes, but MAX(qty) is refused.
    if (use != nullptr && function != QPC_FN_COUNT && Qpc_top != nullptr &&
        Qpc_top->clause_phase == 2 && !aggregated_in_select_list(sel, use)) {
        qc_error("Illegal column for HAVING: '%s'", name);
        return nullptr;
    }
    if (use != nullptr) return function_operand(use->table, use->column, function);
    // COUNT without a column is the select part's first table's COUNT over its row counter: the
    // record a COUNT of the select list points to.
    QpcTable *table = first_table(sel);
    if (table == nullptr) {
        qc_error("Illegal column for HAVING: '%s'", "*");
        return nullptr;
    }
    QpcColUse *counter = qc_refcnt_column(table);
    // A table without a counter column gets a COUNT record with a null column, which
    // qc_function_record allows.
    return function_operand(table, counter != nullptr ? counter->column : nullptr, function);
}

QpOperand *qc_subscript(QpOperand *base, QpOperand *first, QpOperand *second, QpOperand *size) {
    // The base and the first subscript are required; `second` and `size` may be null and are
    // stored that way.
    if (base == nullptr || first == nullptr) return nullptr;
    auto *node = static_cast<QpSubexprNode *>(qp_alloc(sizeof(QpSubexprNode)));
    QpOperand *op = record_operand(QP_SUBEXPR, node);
    if (node == nullptr || op == nullptr) return nullptr;
    node->oper = QP_OP_SUBSCRIPT;
    node->operands[0] = base;
    node->operands[1] = first;
    node->operands[2] = second;
    node->operands[3] = size;
    // The check reads the finished node, so the operator and operands must be set before it. A
    // type of 0 means the subscript was refused.
    node->type = qc_check_subscript(node);
    return node->type != 0 ? op : nullptr;
}

QpOperand *qc_today_operand(void) {
    struct tm now {};
    if (tz_localtime64(static_cast<int64_t>(std::time(nullptr)), &now) == nullptr) return nullptr;
    // struct tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 mean January
    // 2024. The date is fixed while the statement is compiled, unlike the host variable of
    // qc_current_operand.
    return qc_long_operand(date_to_num(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday));
}

QpOperand *qc_date_operand(const char *y, const char *m, const char *d, int literal) {
    auto field = [](const char *digits) {
        const char *p = digits;
        long v = read_number(p);
        // The whole text must be digits: an empty field, a sign or trailing characters give -1.
        return v < 0 || *p != '\0' ? -1 : static_cast<int>(v);
    };
    // The fields are not tested one by one; a bad one goes in as -1, and the sign of the result
    // decides for all three.
    int value = date_to_num(field(y), field(m), field(d));
    if (value < 0) {
        // `literal` changes the wording of the message only.
        if (literal)
            qc_error("Illegal date format (Y:%s, M:%s, D:%s)", y, m, d);
        else
            qc_error("Illegal date format (%s, %s, %s)", y, m, d);
        return nullptr;
    }
    return qc_long_operand(value);
}

QpOperand *qc_date_string_operand(const char *text) {
    const char *p = text;
    long y = read_number(p);
    // Each step runs only if the one before succeeded. Leading zeros are not needed: "2024-1-5"
    // reads as 2024, 1 and 5.
    bool ok = y >= 0 && expect(p, '-');
    long m = ok ? read_number(p) : -1;
    ok = ok && m >= 0 && expect(p, '-');
    long d = ok ? read_number(p) : -1;
    if (!ok || d < 0 || *p != '\0') {
        qc_error("Invalid date string '%s'", text);
        return nullptr;
    }
    // The shape is right by now; whether such a day exists is left to date_to_num, and its refusal
    // gets a message of its own.
    int value = date_to_num(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
    if (value < 0) {
        qc_error("Date string '%s' does not represent a valid date", text);
        return nullptr;
    }
    return qc_long_operand(value);
}

QpOperand *qc_timestamp_operand(const char *text) {
    const char *p = text;
    long f[6];
    // The separator that follows each field, as in "2024-03-05 14:07:09". Nothing is expected
    // after the sixth field, so the last entry is not used.
    const char separators[6] = {'-', '-', ' ', ':', ':', '\0'};
    for (int i = 0; i < 6; ++i) {
        f[i] = read_number(p);
        if (f[i] < 0 || (i < 5 && !expect(p, separators[i]))) {
            qc_error("Invalid timestamp string '%s'", text);
            return nullptr;
        }
    }
    // Text after the seconds is refused, including a fraction such as ".5".
    if (*p != '\0') {
        qc_error("Invalid timestamp string '%s'", text);
        return nullptr;
    }
    // Checked before the conversion because mktime normalizes fields that are out of range,
    // turning 30 February into a day in March instead of failing. Lower bounds need no test, as
    // read_number gives no negative field here.
    bool valid =
        f[3] <= 23 && f[4] <= 59 && f[5] <= 59 &&
        date_to_num(static_cast<int>(f[0]), static_cast<int>(f[1]), static_cast<int>(f[2])) >= 0;
    long value = -1;
    if (valid) {
        struct tm tm {};
        tm.tm_year = static_cast<int>(f[0]) - 1900;
        tm.tm_mon = static_cast<int>(f[1]) - 1;
        tm.tm_mday = static_cast<int>(f[2]);
        tm.tm_hour = static_cast<int>(f[3]);
        tm.tm_min = static_cast<int>(f[4]);
        tm.tm_sec = static_cast<int>(f[5]);
        // A negative value lets the conversion work out from the time zone whether daylight saving
        // time applies.
        tm.tm_isdst = -1;
        value = al_mktime(&tm);
    }
    // The value is still -1 when the checks failed, and -1 is also how mktime signals failure, so
    // both cases share this report.
    if (value == -1) {
        qc_error("Timestamp string '%s' does not represent a valid timestamp", text);
        return nullptr;
    }
    return qc_long_operand(value);
}

QpOperand *qc_combined_add(QpOperand *list, QpOperand *element) {
    // The first element comes with a null list, which creates the operand. The caller passes the
    // returned operand back in for the next element.
    if (list == nullptr) {
        auto *items = static_cast<QpOperandList *>(qp_alloc(sizeof(QpOperandList)));
        list = record_operand(QPC_COMBINED, items);
        if (items == nullptr || list == nullptr) return nullptr;
    }
    if (qc_list_append(static_cast<QpOperandList *>(list->value.record), element) != 0)
        return nullptr;
    return list;
}

QpOperand *qc_combined_operand(QpOperand *list) {
    // Call this after the last qc_combined_add: the list may turn in place into a QPC_COMB_COL,
    // whose record is no longer the QpOperandList that qc_combined_add appends to.
    if (list != nullptr) return qc_combined_to_column(list);
    // No list at all means a combined value without elements, which still gets an empty list
    // record.
    auto *items = static_cast<QpOperandList *>(qp_alloc(sizeof(QpOperandList)));
    return items != nullptr ? record_operand(QPC_COMBINED, items) : nullptr;
}
