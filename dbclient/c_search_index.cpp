// Choice of the key for a search (see c_search_index.h).
#include "dbclient/c_search_index.h"

#include <cstdlib>
#include <cstring>

#include "dbclient/qpd_dict.h"
#include "platform/al_mem.h"

namespace {

constexpr char kKeyColumnPrefix[] = "_index";
// sizeof counts the terminating NUL, so one is taken off and just the 6 visible characters are
// compared.
constexpr size_t kKeyColumnPrefixLength = sizeof kKeyColumnPrefix - 1;

// Two different records with the same full name count as the same column.
bool same_column(const dd_column *a, const dd_column *b) {
    return a == b || std::strcmp(a->full_name, b->full_name) == 0;
}

// The key that a lone key column "_index<n>" names, or NULL.
dd_key *named_key(const dd_table *table, const dd_column *column) {
    if (column->type != DD_TYPE_COMBINED) return nullptr;
    // Only the text after the first point is tested, so "abc._index2" and "_index2" both name key
    // 2.
    const char *point = std::strchr(column->full_name, '.');
    const char *name = point != nullptr ? point + 1 : column->full_name;
    if (std::strncmp(name, kKeyColumnPrefix, kKeyColumnPrefixLength) != 0) return nullptr;
    const char *digits = name + kKeyColumnPrefixLength;
    char *end = nullptr;
    const long number = std::strtol(digits, &end, 10);
    // Without a digit, end stays at digits. On overflow strtol returns LONG_MAX, which the upper
    // bound turns down as it does 128.
    if (end == digits || number < 0 || number > 127) return nullptr;
    return find_table_key(table, static_cast<int>(number));
}

// Number of the key's leaf columns, and how many of them lead `columns` (`n` entries); false
// when memory for the leaf list runs out.
bool compare_key(const dd_key &key, dd_column *const *columns, int n, int &leaves, int &leading) {
    // The list ends with NULL and is freed below. On failure leaves and leading stay unset, so
    // callers test the result first.
    dd_column **list = key_part_columns(nullptr, key.parts);
    if (list == nullptr) return false;
    leaves = 0;
    while (list[leaves] != nullptr) ++leaves;
    leading = 0;
    // Order counts: key (a,b,c) against list (a,b,d) gives leaves 3 and leading 2; against list
    // (b,a) it gives leading 0.
    while (leading < leaves && leading < n && same_column(list[leading], columns[leading]))
        ++leading;
    al_free(list);
    return true;
}

}  // namespace

extern "C" void choose_search_index(dd_table *table, dd_key **key, dd_column **columns, int *rank,
                                    int *count) {
    dd_key *best = nullptr;
    int best_rank = SEARCH_RANK_NONE;
    int best_count = 0;

    if (table != nullptr && columns != nullptr) {
        int n = 0;
        while (columns[n] != nullptr) ++n;
        dd_key *named = n == 1 ? named_key(table, columns[0]) : nullptr;
        int leaves = 0, leading = 0;
        // Passing 0 for n skips the comparison, as only the leaf count is needed. If it fails, the
        // ordinary scan below runs instead.
        if (named != nullptr && compare_key(*named, columns, 0, leaves, leading)) {
            best = named;
            best_rank = named->duplicates ? SEARCH_RANK_DUPLICATE : SEARCH_RANK_UNIQUE;
            best_count = leaves;
        } else {
            for (int i = 0; i < table->key_count; ++i) {
                dd_key &k = table->keys[i];
                // Key 1 is only a fallback: the rank stays NONE, so a later candidate still
                // replaces it, and a candidate found earlier is kept.
                if (k.number == 1 && best_rank == SEARCH_RANK_NONE) best = &k;
                if (!compare_key(k, columns, n, leaves, leading) || leading == 0) continue;
                int candidate_rank, candidate_count;
                if (leading == leaves) {
                    if (!k.duplicates) {
                        best = &k;
                        best_rank = SEARCH_RANK_UNIQUE;
                        best_count = n;
                        break;
                    }
                    candidate_rank = SEARCH_RANK_DUPLICATE;
                    candidate_count = n;
                } else {
                    // For list (a,b), key (a,b,c) is a prefix match with count 2, while key (a,c)
                    // is a partial match with count 1.
                    candidate_rank = leading == n ? SEARCH_RANK_PREFIX : SEARCH_RANK_PARTIAL;
                    candidate_count = leading;
                }
                const bool better = candidate_rank < best_rank;
                // Rank 2 and 3 candidates carry n as their count, so length decides only between
                // partial matches: for list (a,b,c), key (a,b,x) with 2 replaces key (a,y) with 1.
                const bool longer =
                    candidate_rank == best_rank && candidate_rank >= SEARCH_RANK_PREFIX &&
                    candidate_rank <= SEARCH_RANK_PARTIAL && candidate_count > best_count;
                if (better || longer) {
                    best = &k;
                    best_rank = candidate_rank;
                    best_count = candidate_count;
                }
            }
        }
    }
    if (key != nullptr) *key = best;
    if (rank != nullptr) *rank = best_rank;
    if (count != nullptr) *count = best_count;
}
