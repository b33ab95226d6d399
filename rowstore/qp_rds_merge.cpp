/* Merging rows into a keyed row data store by its group functions (GROUP BY and aggregates in the
 * library, and the reference-count changes of the database client's update buffer), and the
 * finishing of AVG columns. */
#include <climits>
#include <cstdio>
#include <cstring>

#include "rowstore/rds_hooks.h"
#include "rowstore/qp_rds.h"
#include "rowstore/qp_rds_internal.h"
#include "rowstore/qp_row_buffer.h"
#include "rowstore/qp_trace.h"
#include "text/tss_collate.h"

using namespace qprds;

// Goes up by one with each report_overflow call; nothing in this file sets it back to zero.
int32_t rds_overflow_reports = 0;

namespace {

// This expands to a plain call, not a return, so each user has to leave the function itself on the
// next line.
#define ILLEGAL() qp_illegal(kSource, __LINE__)

bool integer_type(int32_t type) {
    return type == RDS_CHR || type == RDS_SHT || type == RDS_LNG;
}
bool floating_type(int32_t type) {
    return type == RDS_FLT || type == RDS_DBL;
}
bool text_type(int32_t type) {
    return type == RDS_STR || type == RDS_VSTR;
}

// The smallest and largest values an integer column holds.
void integer_range(int32_t type, long *low, long *high) {
    // RDS_CHR is treated as unsigned here, the two wider types as signed.
    switch (type) {
        case RDS_CHR:
            *low = 0;
            *high = 255;
            break;
        case RDS_SHT:
            *low = -32768;
            *high = 32767;
            break;
        default:
            *low = INT32_MIN;
            *high = INT32_MAX;
            break;
    }
}

// The 2-bit state code of column c in a packed state array.
int packed_code(const unsigned char *states, int c) {
    // Four columns share a byte, the lowest column in the lowest bits. Column 5 (0-based) is in
    // byte 1, shifted right by 2.
    return (states[c / 4] >> (2 * (c % 4))) & 3;
}
void set_packed_code(unsigned char *states, int c, int code) {
    const int shift = 2 * (c % 4);
    // The two old bits are cleared before the new ones go in, so the three neighbours in the byte
    // stay as they were. For column 6 and code 1 the shift is 4: bits 4 and 5 of byte 1 are
    // cleared, then 0x10 is set.
    states[c / 4] = static_cast<unsigned char>((states[c / 4] & ~(3 << shift)) | (code << shift));
}

// Whether an integer column holds `value`.
bool fits(const QpRdsColumn *col, long value) {
    long low, high;
    integer_range(col->type, &low, &high);
    return value >= low && value <= high;
}

// Reports a function result that its integer column cannot hold (column c, 0-based); the current
// query's first error, with the message as its text, so that the failed fetch tells why.
void report_overflow(const char *where, int code, int c) {
    ++rds_overflow_reports;
    rds_report("Overflow of %s in %s (column %d)", rds_func_name(code), where, c + 1);
    rds_fail_query("Overflow of %s in %s (column %d)", rds_func_name(code), where, c + 1);
}

// The counter's new value when a change of operation `op` (1 add, 2 subtract, 3 set) folds into
// the kept value.
long counter_fold(int op, long kept) {
    // Kept counters are doubled so that the low bit can tell a change (even) from an absolute
    // value (odd). Steps of 2 leave that bit alone: a kept 9 is the absolute value 4, and adding
    // one reference gives 11, which is 5. A set gives 1, the absolute value 0.
    switch (op) {
        case 1:
            return kept + 2;
        case 2:
            return kept - 2;
        case 3:
            return 1;
        default:
            return kept;
    }
}
// A counter as first kept: twice a change, or twice an absolute value plus one.
long counter_start(int op, long value) {
    // The form that counter_fold continues from: subtracting 3 starts at -6, setting 4 starts at
    // 9. An unknown operation starts at 0, a change of nothing.
    switch (op) {
        case 1:
            return 2 * value;
        case 2:
            return -2 * value;
        case 3:
            return 2 * value + 1;
        default:
            return 0;
    }
}

}  // namespace

namespace qprds {

// Returns 0 when the function may be used on the column's type, else reports the reason and
// returns -1. upd_group relies on this check and does not repeat it: there, an integer function
// that is not a count, counter, minimum or maximum is added up as a sum.
int check_group_function(const QpRdsColumn *col, int code) {
    if (code == RDS_FUNC_NONE) return 0;
    if (integer_type(col->type)) {
        // Counts and reference counters are kept in 4-byte integers only.
        const bool counts =
            code == RDS_FUNC_COUNT || code == RDS_FUNC_REFCNTD || code == RDS_FUNC_REFCNTU;
        if ((counts && col->type == RDS_LNG) || code == RDS_FUNC_MIN || code == RDS_FUNC_MAX ||
            code == RDS_FUNC_SUM_LONG || code == RDS_FUNC_AVG_LONG)
            return 0;
        rds_report("Illegal function in upd_group (%d)", code);
        return -1;
    }
    if (floating_type(col->type)) {
        if (code == RDS_FUNC_MIN || code == RDS_FUNC_MAX || code == RDS_FUNC_SUM_DBL ||
            code == RDS_FUNC_AVG_DBL)
            return 0;
        rds_report("Illegal function in upd_group (%d)", code);
        return -1;
    }
    if (text_type(col->type)) {
        if (code == RDS_FUNC_MIN || code == RDS_FUNC_MAX) return 0;
        rds_report("Illegal function for strings");
        return -1;
    }
    rds_report("Illegal type in upd_group (%d)", col->type);
    return -1;
}

}  // namespace qprds

// Folds new_row into stored_row in place, one group function at a time, and returns 1 if something
// changed, 0 if not, -1 on error. The new row's states are taken from s->columns, the stored ones
// from the packed bytes behind the stored row. After an overflow the columns handled earlier are
// already changed, so a caller should pass a copy, as rds_merge_row does.
int upd_group(QpRds *s, const unsigned char *new_row, unsigned char *stored_row, int mode) {
    if (s == nullptr || stored_row == nullptr || s->group_spec == nullptr) {
        ILLEGAL();
        return -1;
    }
    const bool states = has_states(s);
    // This stays null in a store without states. There stored_value is true for each column, so
    // the set_packed_code calls below are not reached with a null pointer.
    unsigned char *stored_states = states ? stored_row + s->row_size : nullptr;
    int changed = 0;
    const QpRdsGroupSpec *spec = s->group_spec;
    // The group functions were checked when they were set (rds_set_group_spec): every column is in
    // the store and every function fits its column.
    for (int32_t i = 0; i < spec->func_count; ++i) {
        const int code = spec->funcs[i].code;
        const int c = spec->funcs[i].column;
        const QpRdsColumn *col = &s->columns[c];
        if (code == RDS_FUNC_NONE) continue;
        // Whether the new row brings a value, and whether the stored row holds one.
        const bool counter = code == RDS_FUNC_REFCNTD || code == RDS_FUNC_REFCNTU;
        const bool has_new =
            new_row != nullptr && (!states || state_code(col->state) == RDS_CODE_VALUE);
        const bool stored_value = !states || packed_code(stored_states, c) == RDS_CODE_VALUE;
        if (integer_type(col->type)) {
            if (code == RDS_FUNC_COUNT) {
                // Counts rows, not values: has_new is not asked, so a null in the new row, or no
                // new row at all, still adds 1.
                const long count = rds_get_long(col, stored_row) + 1;
                if (!fits(col, count)) {
                    report_overflow("upd_group", code, c);
                    return -1;
                }
                rds_set_long(col, stored_row, count);
                if (!stored_value) set_packed_code(stored_states, c, RDS_CODE_VALUE);
                changed = 1;
                continue;
            }
            const long m = rds_get_long(col, stored_row);
            long result = m;
            if (counter) {
                // The mode carries two operations, bits 0 to 2 for RDS_FUNC_REFCNTD and bits 3 to
                // 5 for RDS_FUNC_REFCNTU. Mode 10 (binary 001 010) subtracts for the first and
                // adds for the second.
                const int op = code == RDS_FUNC_REFCNTD ? (mode & 7) : ((mode >> 3) & 7);
                result = counter_fold(op, m);
                if (!fits(col, result)) {
                    report_overflow("upd_group", code, c);
                    return -1;
                }
            } else if (!has_new) {
                // A null in the new row leaves a minimum, maximum or sum as it is.
                continue;
            } else {
                const long h = rds_get_long(col, new_row);
                // The first value to meet a stored null is taken over whole, whichever function it
                // is; the bytes kept under a null are not used as an operand.
                if (!stored_value) {
                    result = h;
                } else if (code == RDS_FUNC_MIN) {
                    result = h < m ? h : m;
                } else if (code == RDS_FUNC_MAX) {
                    result = h > m ? h : m;
                } else if (h != 0) {
                    // AVG columns are added up here just like sums; qp_finish_avg divides them
                    // later. Only the addition needs the range check, as a minimum or maximum is
                    // one of two values the column type already holds. In an RDS_SHT column 32000
                    // + 1000 = 33000 is over 32767 and fails.
                    result = m + h;
                    if (!fits(col, result)) {
                        report_overflow("upd_group", code, c);
                        return -1;
                    }
                }
            }
            // The second test matters when the new value happens to equal the bytes under a stored
            // null, such as 0 over zeroed bytes: the number is the same, but the state still has
            // to become a value.
            if (result != m || !stored_value) {
                rds_set_long(col, stored_row, result);
                if (!stored_value) set_packed_code(stored_states, c, RDS_CODE_VALUE);
                changed = 1;
            }
        } else if (floating_type(col->type)) {
            if (!has_new) continue;
            const double m = rds_get_double(col, stored_row);
            const double h = rds_get_double(col, new_row);
            double result = m;
            if (!stored_value)
                result = h;
            else if (code == RDS_FUNC_MIN)
                result = h < m ? h : m;
            else if (code == RDS_FUNC_MAX)
                result = h > m ? h : m;
            else if (h != 0.0)
                result = m + h;
            if (result != m || !stored_value) {
                rds_set_double(col, stored_row, result);
                if (!stored_value) set_packed_code(stored_states, c, RDS_CODE_VALUE);
                changed = 1;
            }
        } else if (text_type(col->type)) {
            if (!has_new) continue;
            const int32_t w = width(*col);
            // Both texts are compared over the full column width, and on a tie the stored text
            // stays and does not count as a change. When the stored column is null the
            // comparison's result is ignored.
            const int cmp = TssMbsNNCmp(new_row + col->offset, w, stored_row + col->offset, w);
            if (!stored_value || (code == RDS_FUNC_MIN ? cmp < 0 : cmp > 0)) {
                std::memcpy(stored_row + col->offset, new_row + col->offset,
                            static_cast<size_t>(w));
                if (!stored_value) set_packed_code(stored_states, c, RDS_CODE_VALUE);
                changed = 1;
            }
        }
    }
    return changed;
}

// Merges one row whose column states are already set in s->columns. It finds the row's group and
// folds the row in, or starts a new group where the search says it belongs. Returns 0 also when
// the fold changed nothing, and -1 on error.
int rds_merge_row(QpRds *s, const unsigned char *row, int mode) {
    if (s == nullptr || row == nullptr || s->group_spec == nullptr || !is_indexed(s)) {
        ILLEGAL();
        return -1;
    }
    const bool states = has_states(s);
    // Room for the row and the packed states behind it, the layout upd_group expects.
    qprow::RowBuffer<> found(static_cast<size_t>(s->stored_row_size));
    qprow::RowBuffer<64> key_states(static_cast<size_t>(state_bytes(s)));
    if (states) rds_pack_states(s, key_states.data());
    int32_t position = 0;
    // Without a grouping list the whole store is one group, kept at index entry 0.
    if (s->group_spec->grouping != nullptr) {
        const int r = rds_search(s, row, states ? key_states.data() : nullptr,
                                 s->group_spec->grouping, found.data());
        if (r < 0) return -1;
        // The rank of the matching row, or the place where the new group has to go to keep the
        // index in key order.
        position = s->position;
        if (r == 1) {
            const int changed = upd_group(s, row, found.data(), mode);
            if (changed <= 0) return changed;
            // rds_insert_at writes s->states along with the row, so the folded states must be
            // copied there first. With the replace argument 1 the row goes back to its own slot
            // and the index does not change.
            if (states) std::memcpy(s->states, found.data() + s->row_size, key_states.size());
            return rds_insert_at(s, found.data(), position, 1);
        }
    } else if (s->tot_entry > 0) {
        if (read_slot(s, s->index[0], found.data()) != 0) return -1;
        const int changed = upd_group(s, row, found.data(), mode);
        if (changed <= 0) return changed;
        if (states) std::memcpy(s->states, found.data() + s->row_size, key_states.size());
        return rds_insert_at(s, found.data(), 0, 1);
    }
    // A new group: its function columns start (checked when the group functions were set).
    qprow::RowBuffer<> start(row, static_cast<size_t>(s->row_size));
    const QpRdsGroupSpec *spec = s->group_spec;
    for (int32_t i = 0; i < spec->func_count; ++i) {
        const int c = spec->funcs[i].column;
        const QpRdsColumn *col = &s->columns[c];
        const int code = spec->funcs[i].code;
        switch (code) {
            case RDS_FUNC_COUNT:
                // The first row counts as 1 whatever the column held, and the column becomes a
                // value even if it was null.
                rds_set_long(col, start.data(), 1);
                if (states) set_packed_code(key_states.data(), c, RDS_CODE_VALUE);
                break;
            case RDS_FUNC_REFCNTD:
            case RDS_FUNC_REFCNTU: {
                // A counter holds a value from its first row on; a null in the row counts as 0.
                const int op = code == RDS_FUNC_REFCNTD ? (mode & 7) : ((mode >> 3) & 7);
                const bool value = !states || state_code(col->state) == RDS_CODE_VALUE;
                const long counter = counter_start(op, value ? rds_get_long(col, start.data()) : 0);
                // Doubling halves the usable range: the largest starting value is 1073741823, kept
                // as 2147483646 for a change and 2147483647 for an absolute value. A failure here
                // leaves the stored rows alone, since the new group is still in local buffers.
                if (!fits(col, counter)) {
                    report_overflow("rds_merge_row", code, c);
                    return -1;
                }
                rds_set_long(col, start.data(), counter);
                if (states) set_packed_code(key_states.data(), c, RDS_CODE_VALUE);
                break;
            }
            // Minimum, maximum, sum and average start with the row's own value, or its null, so
            // there is nothing to set.
            default:
                break;
        }
    }
    if (states) std::memcpy(s->states, key_states.data(), key_states.size());
    return rds_insert_at(s, start.data(), position, 0);
}

int rds_func_of_qp_func(int qp_function) {
    static const int codes[] = {
        RDS_FUNC_NONE,     RDS_FUNC_MIN,     RDS_FUNC_MAX,   RDS_FUNC_SUM_LONG, RDS_FUNC_SUM_DBL,
        RDS_FUNC_AVG_LONG, RDS_FUNC_AVG_DBL, RDS_FUNC_COUNT, RDS_FUNC_NONE,     RDS_FUNC_NONE};
    // The bound must match the ten entries of the table. Entries 0, 8 and 9 give RDS_FUNC_NONE
    // too, so the result alone does not show a bad argument.
    if (qp_function < 0 || qp_function > 9) {
        ILLEGAL();
        return RDS_FUNC_NONE;
    }
    return codes[qp_function];
}

// Turns the sums in `row` into averages in place, so it must run once per row; a second run would
// divide the averages again. Column numbers are 1-based: a count_column of 0 means there is no
// count, which makes the averages null, and avg_columns ends with a 0.
int qp_finish_avg(int32_t count_column, unsigned char *row, QpRds *s, const int16_t *avg_columns) {
    if (s == nullptr || row == nullptr || avg_columns == nullptr || count_column < 0 ||
        count_column > s->column_count) {
        ILLEGAL();
        return -1;
    }
    long count = 0;
    if (count_column > 0) {
        const QpRdsColumn &cc = s->columns[count_column - 1];
        // The count is read below as four bytes, whatever the declared size, hence the check of
        // type and size.
        if (cc.type != RDS_LNG || cc.size < 4) {
            ILLEGAL();
            return -1;
        }
        count = static_cast<int32_t>(get32(row + cc.offset));
    }
    for (const int16_t *a = avg_columns; *a != 0; ++a) {
        if (*a < 1 || *a > s->column_count) {
            ILLEGAL();
            return -1;
        }
        QpRdsColumn *col = &s->columns[*a - 1];
        if (!integer_type(col->type) && !floating_type(col->type)) {
            std::fprintf(stderr, "Illegal type %d for AVG\n", col->type);
            return -1;
        }
        if (count == 0) {
            // No rows counted: the average is null.
            std::memset(row + col->offset, 0, static_cast<size_t>(width(*col)));
            // Only the state bits are replaced; the other bits of the field are kept. Leaving the
            // loop step here also keeps a count of 0 away from the divisions below.
            col->state = static_cast<uint8_t>((col->state & ~RDS_STATE_MASK) | RDS_NULL);
            continue;
        }
        // Integer averages are cut toward zero: a sum of 7 over 2 rows gives 3, and -7 gives -3.
        if (integer_type(col->type))
            rds_set_long(col, row, rds_get_long(col, row) / count);
        else
            rds_set_double(col, row, rds_get_double(col, row) / static_cast<double>(count));
    }
    return 0;
}
