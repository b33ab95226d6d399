// Trace dumps of a row data store: its description, its decoded rows and its encoded rows.
#include <string>
#include <vector>

#include "rowstore/qp_rds_internal.h"
#include "rowstore/qp_trace.h"
#include "zdb_numbers.h"

using namespace qprds;

namespace {

// Writes a store to the trace: sizes, column descriptors, key and group lists, then its rows.
// Decoded rows come from rds_fetch_next and are printed with the column states held in the store;
// reduced stores are also parsed entry by entry from the bytes that rds_read_bytes returns.
// Fetching moves the reading position, so dump_decoded_rows saves it in a ReadingState and puts it
// back at the end. Text is printed by length, so it needs no closing zero.
std::string hex_text(const unsigned char *p, int n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(static_cast<size_t>(n) * 2);
    for (int i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// One element of a value column, in the decoded-row form.
void print_element(const QpRdsColumn &c, const unsigned char *p) {
    switch (c.type) {
        case RDS_CHR:
            qp_trace(0, "[chr]%d ", *p);
            break;
        case RDS_SHT:
            qp_trace(0, "[sht]%d ", static_cast<int16_t>(get16(p)));
            break;
        case RDS_LNG:
            qp_trace(0, "[lng]%d ", static_cast<int32_t>(get32(p)));
            break;
        case RDS_FLT:
            qp_trace(0, "[flt]%f ", float_out(p));
            break;
        case RDS_DBL:
            qp_trace(0, "[dbl]%f ", double_out(p));
            break;
        case RDS_STR:
        case RDS_VSTR:
            qp_trace(0, "[str(%d)]%.*s ", c.size, c.size, reinterpret_cast<const char *>(p));
            break;
        default:
            qp_trace(0, "[raw(%d)]%s ", c.size, hex_text(p, c.size).c_str());
            break;
    }
}

// The states are taken from the store's columns, not from row, so this must follow directly on the
// fetch that filled row.
void print_decoded(const QpRds *s, const unsigned char *row) {
    for (int i = 0; i < s->column_count; ++i) {
        const QpRdsColumn &c = s->columns[i];
        switch (rds_state_code(c.state)) {
            case RDS_CODE_CLEAR:
                qp_trace(0, "<clear> ");
                break;
            case RDS_CODE_NULL:
                qp_trace(0, "<null> ");
                break;
            case RDS_CODE_UNREF:
                qp_trace(0, "<unref> ");
                break;
            default:
                for (int e = 0; e < c.depth; ++e) print_element(c, row + c.offset + e * c.size);
                break;
        }
    }
    qp_trace(0, "\n");
}

// The reading state of a store, kept across a dump.
struct ReadingState {
    int32_t position;
    uint32_t byte_position;
    std::vector<unsigned char> current;
    std::vector<unsigned char> states;
    std::vector<std::pair<uint8_t, uint8_t>> column_states;

    // Copies the contents, not the pointers, because a fetch may write into the same buffers.
    // State codes are packed four to a byte, so 5 columns need 2 bytes of states.
    explicit ReadingState(const QpRds *s)
        : position(s->position),
          byte_position(s->byte_position),
          current(s->current, s->current + s->row_size),
          states(s->states, s->states + state_bytes(s)) {
        for (int i = 0; i < s->column_count; ++i)
            column_states.emplace_back(s->columns[i].state, s->columns[i].prev_state);
    }
    void restore(QpRds *s) const {
        s->position = position;
        s->byte_position = byte_position;
        std::memcpy(s->current, current.data(), current.size());
        std::memcpy(s->states, states.data(), states.size());
        for (int i = 0; i < s->column_count; ++i) {
            s->columns[i].state = column_states[static_cast<size_t>(i)].first;
            s->columns[i].prev_state = column_states[static_cast<size_t>(i)].second;
        }
    }
};

void dump_decoded_rows(QpRds *s) {
    // restore is called by hand and not from a destructor, so an early return put into this
    // function would leave the store at its moved position.
    const ReadingState kept(s);
    std::vector<unsigned char> row(static_cast<size_t>(s->row_size));
    // Row position and byte offset both go to 0, so that the walk begins at the first row for
    // plain and reduced stores alike. Any nonzero result ends it, an error as much as the end of
    // the rows.
    s->position = 0;
    s->byte_position = 0;
    while (rds_fetch_next(s, row.data()) == 0) print_decoded(s, row.data());
    kept.restore(s);
}

// One entry value of an encoded row; `n` is the byte count of vstr and vraw values.
void print_entry_value(const QpRdsColumn &c, const unsigned char *p, int n) {
    if (c.type == RDS_VSTR) {
        qp_trace(0, "[vstr(%d)]%.*s", n, n, reinterpret_cast<const char *>(p));
        return;
    }
    if (c.type == RDS_VRAW) {
        qp_trace(0, "[vraw(%d)]%s", n, hex_text(p, n).c_str());
        return;
    }
    for (int e = 0; e < c.depth; ++e, p += c.size) {
        switch (c.type) {
            case RDS_LNG:
                qp_trace(0, "[lng]%ld ", static_cast<long>(static_cast<int32_t>(get32(p))));
                break;
            case RDS_STR:
                qp_trace(0, "[str(%d)]%.*s", c.size, c.size, reinterpret_cast<const char *>(p));
                break;
            default:
                print_element(c, p);
                break;
        }
    }
}

// An encoded row is a 4-byte row number followed by entries: a 2-byte column number counted from
// 1, a flag byte and, for a value, its bytes, with a 2-byte length in front when the type is
// variable. An RDS_LNG and a 3-byte RDS_VSTR value take 4 + 7 + 8 = 19 bytes. Lengths are checked
// against the bytes left, and a row that does not fit ends the dump without a message.
void dump_encoded_rows(QpRds *s) {
    struct Entry {
        bool present = false;
        uint8_t flags = 0;
        const unsigned char *value = nullptr;
        int length = 0;
    };
    std::vector<unsigned char> buffer(static_cast<size_t>(s->stored_row_size));
    std::vector<Entry> entries(static_cast<size_t>(s->column_count));
    uint32_t at = 0;
    for (int32_t row = 0; row < s->tot_entry && at < s->tot; ++row) {
        // Rows carry no total length, so each read asks for the largest possible row; near the end
        // fewer bytes remain and avail shrinks to them.
        const uint32_t left = s->tot - at;
        const int32_t avail =
            left < uint32_t(s->stored_row_size) ? int32_t(left) : s->stored_row_size;
        if (rds_read_bytes(s, at, buffer.data(), avail) != avail) return;
        const unsigned char *in = buffer.data();
        if (avail < 4) return;
        const uint32_t number = get32(in);
        if (number == 0) {
            qp_trace(0, "End of RDS\n");
            return;
        }
        // The vector is reused from row to row; without the reset a column absent here would show
        // the previous row's value in place of a dash.
        for (Entry &e : entries) e = Entry{};
        int32_t p = 4;
        int last = 0;
        for (bool done = false; !done;) {
            if (avail - p < 3) return;
            const int column = get16(in + p);
            const uint8_t flags = in[p + 2];
            p += 3;
            // Column numbers must rise strictly, which rejects 0 and repeats, keeps the index
            // below within the store's columns and bounds the loop.
            if (column <= last || column > s->column_count) return;
            last = column;
            const QpRdsColumn &c = s->columns[column - 1];
            Entry &e = entries[static_cast<size_t>(column - 1)];
            e.present = true;
            e.flags = flags;
            if (flags & RDS_VALUE) {
                int n = width(c);
                if (c.type == RDS_VSTR || c.type == RDS_VRAW) {
                    if (avail - p < 2) return;
                    n = get16(in + p);
                    p += 2;
                    if (n > width(c)) return;
                }
                if (avail - p < n) return;
                e.value = in + p;
                e.length = n;
                p += n;
            }
            done = (flags & RDS_LAST_ENTRY) != 0;
        }
        qp_trace(0, "[%ld]", static_cast<long>(number));
        for (int i = 0; i < s->column_count; ++i) {
            const Entry &e = entries[static_cast<size_t>(i)];
            qp_trace(0, " %d:", i + 1);
            if (!e.present) {
                qp_trace(0, "-");
            } else if (e.flags & RDS_VALUE) {
                print_entry_value(s->columns[i], e.value, e.length);
            } else if (e.flags & RDS_UNREF) {
                qp_trace(0, "UNREF");
            } else if (e.flags & RDS_CLEAR) {
                qp_trace(0, "CLEAR");
            } else if (e.flags & RDS_NULL) {
                qp_trace(0, "NULL");
            }
        }
        qp_trace(0, "\n");
        // Advances by the bytes this row really used, not by avail, as the next row begins right
        // behind it.
        at += static_cast<uint32_t>(p);
    }
}

void dump_reduction(const QpRds *s) {
    if (!is_reduced(s) || s->tot_entry == 0) return;
    qp_trace(1, "Reduction at entry %d, total used %ld (row size %d, reduce size %d)\n",
             s->position, static_cast<long>(s->byte_position), s->row_size, s->stored_row_size);
    // Both figures are fractions of the bytes that as many rows would take at a fixed size: 600
    // bytes for 10 rows give 0.60 against a size of 100 and 0.75 against 80. With no rows the
    // guard prints 0 and avoids a division by zero.
    const double used = s->byte_position;
    const double rows = s->position;
    qp_trace(2, "Total unreduced: %2.2f\n", rows > 0 ? used / (s->stored_row_size * rows) : 0.0);
    qp_trace(2, "Without reduction: %2.2f\n", rows > 0 ? used / (s->row_size * rows) : 0.0);
}

}  // namespace

void rds_dump(QpRds *s) {
    qp_trace(0, "Dump Info on RDS:");
    qp_trace(1, "MalId %ld - Size %d %d - Flag %d\n", static_cast<long>(s->group), s->row_size,
             s->stored_row_size, s->flags);
    dump_reduction(s);
    for (int i = 0; i < s->column_count; ++i) {
        const QpRdsColumn &c = s->columns[i];
        qp_trace(0, "[%2d] type %3d dept %3d size %3d offset %3d\n", i + 1, c.type, c.depth, c.size,
                 c.offset);
    }
    if (s->key_list != nullptr) {
        qp_trace(0, "Index:");
        // Key and grouping lists end with a 0, which cannot be mistaken for a column because
        // column numbers start at 1, as in the lines above.
        for (const int16_t *k = s->key_list; *k != 0; ++k) qp_trace(0, " %d", *k);
        qp_trace(0, "\n");
    }
    if (s->group_spec != nullptr) {
        qp_trace(0, "Group Index:");
        if (s->group_spec->grouping != nullptr)
            for (const int16_t *g = s->group_spec->grouping; *g != 0; ++g) qp_trace(0, " %d", *g);
        qp_trace(0, "\nGroup Func: ");
        for (int i = 0; i < s->group_spec->func_count; ++i)
            qp_trace(0, " %d (%s)", s->group_spec->funcs[i].column,
                     rds_func_name(s->group_spec->funcs[i].code));
        qp_trace(0, "\n");
    }
    dump_decoded_rows(s);
    if (is_reduced(s))
        dump_encoded_rows(s);
    else
        dump_decoded_rows(s);
}

void rds_dump_info(QpRds *s) {
    qp_trace(0, "Info on RDS:");
    dump_reduction(s);
    dump_decoded_rows(s);
}
