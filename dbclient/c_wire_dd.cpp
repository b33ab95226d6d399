// The DD_INFO_TABLE request: one table's dictionary as a driver needs it. Columns travel in the
// order of their offsets, and every other part of the request names columns by their position in
// that order (the column index), found by matching offsets.
#include <cctype>
#include <cstring>

#include "dbclient/c_wire.h"
#include "dbclient/c_wire_io.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"

using dbc_wire::Out;

namespace {

constexpr uint16_t kNoIndex = 65535;

bool is_combined(const dd_column *c) {
    return c->type == DD_TYPE_COMBINED;
}

unsigned update_rule(uint16_t flags) {
    return (flags & DD_REF_UPDATE_MASK) >> DD_REF_UPDATE_SHIFT;
}
unsigned delete_rule(uint16_t flags) {
    return (flags & DD_REF_DELETE_MASK) >> DD_REF_DELETE_SHIFT;
}
// Cascade (2), nullify (3) or the rule 4: the driver acts on the referencing rows itself.
bool is_action_rule(unsigned rule) {
    return rule >= 2 && rule <= 4;
}

// A list allocated by the dictionary's column-list operations, freed on scope exit.
struct ColumnList {
    dd_column **list = nullptr;
    ~ColumnList() { al_free(list); }
    int count() const {
        int n = 0;
        while (list[n] != nullptr) ++n;
        return n;
    }
};

// Writes a text under the case rule of a new-dictionary table: its first letter upper-cased.
void put_case_rule(Out &out, const char *text, bool new_dictionary) {
    if (new_dictionary && text[0] != '\0') {
        out.u8(static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(text[0]))));
        out.str(text + 1);
    } else {
        out.str(text);
    }
}

const char *column_name(const dd_column *c) {
    const char *point = std::strchr(c->full_name, '.');
    return point != nullptr ? point + 1 : c->full_name;
}

class Encoder {
  public:
    Encoder(dd_column **sorted, int sorted_count) : sorted_(sorted), sorted_count_(sorted_count) {}

    // The column index of the column at `offset`; kNoIndex after logging when there is none.
    uint16_t index_of_offset(unsigned offset) {
        int low = 0, high = sorted_count_ - 1;
        while (low <= high) {
            const int mid = (low + high) / 2;
            if (sorted_[mid]->offset < offset) {
                low = mid + 1;
            } else if (sorted_[mid]->offset > offset) {
                high = mid - 1;
            } else {
                return lowest(mid);
            }
        }
        Log_mesg("c_client.c", __LINE__, "DD corrupt", 0, "Cannot find column with offset %d",
                 offset);
        zdb_errno = E_ZDB_DD_CORRUPT;
        return kNoIndex;
    }

    // The indices of the leaf columns of a list (combined columns expanded); false when the list
    // cannot be made.
    bool put_leaf_indices(Out &out, dd_column *const *list) {
        ColumnList leaves;
        if (list != nullptr) {
            leaves.list = key_part_columns(nullptr, list);
            if (leaves.list == nullptr) return false;
        }
        const int n = leaves.list != nullptr ? leaves.count() : 0;
        out.u16(static_cast<unsigned>(n));
        for (int i = 0; i < n; ++i) out.u16(index_of_offset(leaves.list[i]->offset));
        return true;
    }

  private:
    uint16_t lowest(int mid) {
        while (mid > 0 && sorted_[mid - 1]->offset == sorted_[mid]->offset) --mid;
        return static_cast<uint16_t>(mid);
    }

    dd_column **sorted_;
    int sorted_count_;
};

// The number of 16-bit words of a column-group list.
int group_words(const uint16_t *groups) {
    if (groups == nullptr) return 0;
    int pos = 1;
    for (unsigned g = 0; g < groups[0]; ++g) pos += 1 + groups[pos];
    return pos;
}

int fail(int code) {
    zdb_errno = code;
    return -1;
}

}  // namespace

extern "C" int encode_dd_info_table(c_request *r, al_stream *s) {
    const dd_table *t = r->dd_info.table;
    if (t == nullptr) {
        Log_mesg("c_wire.c", __LINE__, "dbc_request", 0,
                 "Request DD_INFO_TABLE not sent: no table");
        return fail(E_ZDB_ILLEGAL_STATE);
    }
    const bool new_dictionary = (t->mode_flags & DD_MODE_NEW) != 0;

    ColumnList sorted;
    sorted.list = dd_sorted_columns(nullptr, t);
    if (sorted.list == nullptr) return fail(E_ZDB_MEMORY);
    const int column_count = sorted.count();
    Encoder enc(sorted.list, column_count);

    int combined_count = 0;
    for (int i = 0; i < t->column_count; ++i)
        if (is_combined(&t->columns[i]) && t->columns[i].children != nullptr) ++combined_count;
    int action_count = 0;
    for (int i = 0; i < t->referrer_count; ++i) {
        const uint16_t f = t->referrers[i].flags;
        if (is_action_rule(update_rule(f)) || is_action_rule(delete_rule(f))) ++action_count;
    }
    unsigned reference_flags = 0;
    int referrer_count = 0;
    dd_reference **resolved = referrer_pointers(t->name, &referrer_count);
    for (int i = 0; resolved != nullptr && i < referrer_count; ++i) {
        if (resolved[i] == nullptr) continue;
        if (update_rule(resolved[i]->flags) == 1) reference_flags |= 1;
        if (delete_rule(resolved[i]->flags) == 1) reference_flags |= 2;
    }
    const int words = group_words(t->column_groups);

    Out out(s);
    out.u8(REQ_DD_INFO_TABLE);
    out.u32(r->dd_info.server_session_id);
    char name[DD_TABLE_NAME_LEN + 1] = {};
    std::memcpy(name, t->name, DD_TABLE_NAME_LEN);
    if (new_dictionary)
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    out.bytes(name, sizeof name);
    out.u16(static_cast<unsigned>(column_count));
    out.u16(static_cast<unsigned>(combined_count));
    out.u16(t->key_count);
    out.u16(static_cast<unsigned>(words));
    out.u16(r->dd_info.company);
    out.u16(static_cast<unsigned>(action_count));
    out.u16(static_cast<unsigned>(t->reference_count));
    out.u16(reference_flags);

    for (int i = 0; i < column_count; ++i) {
        const dd_column *c = sorted.list[i];
        out.str(column_name(c));
        out.u16(c->size);
        out.u16(c->offset);
        out.u8(c->type);
        out.u16(c->flags);
        out.u8(c->depth);
        out.u8(c->domain != nullptr ? c->domain->digits_before : 0);
        out.u8(c->domain != nullptr ? c->domain->digits_after : 0);
    }
    for (int i = 0; i < t->column_count; ++i) {
        const dd_column *c = &t->columns[i];
        if (!is_combined(c) || c->children == nullptr) continue;
        out.str(column_name(c));
        if (!enc.put_leaf_indices(out, c->children)) return fail(E_ZDB_MEMORY);
    }
    for (int i = 0; i < t->key_count; ++i) {
        const dd_key *k = &t->keys[i];
        out.u8(static_cast<uint8_t>(k->number));
        out.u8(k->duplicates);
        out.u8(k->active);
        if (!enc.put_leaf_indices(out, k->parts)) return fail(E_ZDB_MEMORY);
    }
    bool group_failed = false;
    if (words > 0) {
        const uint16_t *g = t->column_groups;
        out.u16(g[0]);
        int pos = 1;
        for (unsigned group = 0; group < g[0]; ++group) {
            const unsigned members = g[pos++];
            out.u16(members);
            for (unsigned m = 0; m < members; ++m) {
                const unsigned column = g[pos++];
                uint16_t index = kNoIndex;
                if (column < static_cast<unsigned>(t->column_count)) {
                    index = enc.index_of_offset(t->columns[column].offset);
                } else {
                    Log_mesg("c_client.c", __LINE__, "DD corrupt", 0,
                             "Cannot find column with offset %d", -1);
                    zdb_errno = E_ZDB_DD_CORRUPT;
                }
                if (index == kNoIndex) {
                    Log_mesg("c_client.c", __LINE__, "Column", 0,
                             "Search of column on offset failed");
                    group_failed = true;
                }
                out.u16(index);
            }
        }
    }
    for (int i = 0; i < t->referrer_count; ++i) {
        const dd_referrer *ref = &t->referrers[i];
        if (!is_action_rule(update_rule(ref->flags)) && !is_action_rule(delete_rule(ref->flags)))
            continue;
        put_case_rule(out, ref->referrer_name, new_dictionary);
        out.u16(ref->flags);
    }
    for (int i = 0; i < t->reference_count; ++i) {
        const dd_reference *ref = &t->references[i];
        put_case_rule(out, ref->from_name, new_dictionary);
        put_case_rule(out, ref->to_name, new_dictionary);
        out.u16(ref->flags);
    }
    if (group_failed || !out.ok()) return fail(E_ZDB_ILLEGAL_STATE);
    return 0;
}
