// Operations on loaded dictionary records: columns and keys by name and number, column lists,
// moving values between row images and packed keys, comparison in the dictionary's order,
// default values, and reference paths between tables.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "dbclient/dd_value_kinds.h"
#include "dbclient/hex_text.h"
#include "dbclient/qpd_dict.h"
#include "dbclient/qpd_load.h"
#include "dbclient/qpd_services.h"
#include "platform/al_bytes.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_numtext.h"
#include "platform/al_user.h"
#include "zdb_numbers.h"

namespace {

// Works on lists of column pointers ended by a null, expanding combined columns through their
// children down to the leaves. Packing, unpacking and size calculation ask dd_column_in_row
// whether a leaf has bytes in the row, so the layouts they produce and expect agree. Default texts
// take two routes: fill_default writes into a row image, while texts for columns outside the row
// are kept in a process-wide map and turned into a value on demand by default_text. The reference
// search at the end runs backwards, from the table to be reached through the references pointing
// into it, until it meets the starting column.
constexpr const char *kSource = "qpd_cdic.c";

bool is_combined(const dd_column *c) {
    return c->type == DD_TYPE_COMBINED;
}
// A combined column with a null or empty child list fails this test, so packing and key_size treat
// it as a leaf with its own offset and size.
bool has_children(const dd_column *c) {
    return is_combined(c) && c->children != nullptr && c->children[0] != nullptr;
}

template <typename T>
int sign(T a, T b) {
    // Comparing instead of subtracting avoids overflow for distant integers. If either value is a
    // NaN, both tests fail and the result is 0.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The value of one column at `a` and `b` (the column's place already added); types 13 and
// unknown codes are the callers' business.
int compare_value(const unsigned char *a, const unsigned char *b, const dd_column *c) {
    const DdTypeInfo &info = dd_type_info(c->type);
    int r = 0;
    switch (info.kind) {
        case DdValueKind::integer:
        case DdValueKind::date:
        case DdValueKind::timestamp:
            return sign(dd_whole_number_at(a, info.width), dd_whole_number_at(b, info.width));
        case DdValueKind::real:
            return info.width == 4 ? sign(float_out(a), float_out(b))
                                   : sign(double_out(a), double_out(b));
        case DdValueKind::text:
            r = dd_text_compare(a, b, c->size, c->type == DD_TYPE_MBSTRING);
            break;
        case DdValueKind::raw:
            // Raw columns are ordered as unsigned bytes over the full column size, so zero bytes
            // do not end the comparison.
            r = std::memcmp(a, b, c->size);
            break;
        case DdValueKind::none:
            break;
    }
    // memcmp promises just the sign of its result, so it is reduced here to -1, 0 or 1 like the
    // number branches.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Default texts of the columns without bytes in the row image, by column. Never destroyed, like
// the records it points into.
std::unordered_map<const dd_column *, const char *> &outside_defaults() {
    static auto *map = new std::unordered_map<const dd_column *, const char *>();
    return *map;
}

bool known_stored_type(int type) {
    return dd_type_info(type).kind != DdValueKind::none;
}

// Bytes a packed value of the column takes: a number's width, a text's or raw column's size; 4
// for a code that names no stored type.
int packed_width(const dd_column *c) {
    // The width in the type table has three cases: positive is a fixed number width, zero means
    // the column's own size decides, and negative marks a code without a stored value.
    const DdTypeInfo &info = dd_type_info(c->type);
    if (info.width > 0) return info.width;
    return info.width == 0 ? c->size : 4;
}

// Adds to n without resetting it, so the caller starts it at zero. The tests must stay the same as
// in collect_leaves, because this count sizes the array that function fills.
void count_leaves(dd_column *const *list, int &n) {
    for (; *list != nullptr; ++list) {
        if (has_children(*list))
            count_leaves((*list)->children, n);
        else if (!((*list)->flags & DD_COL_INACTIVE))
            ++n;
    }
}

// Moves `out` past the last pointer written, also across recursive calls, and leaves the closing
// null to the caller.
void collect_leaves(dd_column *const *list, dd_column **&out) {
    for (; *list != nullptr; ++list) {
        if (has_children(*list))
            collect_leaves((*list)->children, out);
        else if (!((*list)->flags & DD_COL_INACTIVE))
            *out++ = *list;
    }
}

// A caller's own array is used as it stands and needs room for count + 1 pointers, the extra one
// for the closing null. Without one, a zeroed array is allocated and handed to the caller; callers
// check for null in case that fails.
dd_column **result_array(dd_column **array, int count) {
    if (array != nullptr) return array;
    return static_cast<dd_column **>(
        al_alloc(static_cast<int32_t>(sizeof(dd_column *) * (count + 1)),
                 AL_DEFAULT | AL_FREEABLE | AL_ZERO, 0, nullptr));
}

// Walks the list depth first and returns the position after the last byte written. max_count
// limits the entries of this list, not the leaves below them; nested lists get DD_PACK_LEVEL_MAX
// instead.
unsigned char *pack_level(unsigned char *buffer, const unsigned char *row, dd_column *const *list,
                          int max_count) {
    for (int i = 0; i < max_count && list[i] != nullptr; ++i) {
        const dd_column *c = list[i];
        if (has_children(c)) {
            buffer = pack_level(buffer, row, c->children, DD_PACK_LEVEL_MAX);
        } else if (dd_column_in_row(c)) {
            // Bytes are copied unconverted and without padding: leaves of 4 and 10 bytes fill
            // buffer[0..13] and the function returns buffer + 14.
            std::memcpy(buffer, row + c->offset, c->size);
            buffer += c->size;
        }
    }
    return buffer;
}

// Writes the natural value of a non-text type into an element of `width` bytes; false when the
// type has no such value. Nothing is written into an element too small for the value.
bool put_number(unsigned char *p, int width, int type, const char *text) {
    const DdTypeInfo &info = dd_type_info(type);
    const int bytes = info.width > 0 ? info.width : 4;  // a code of no number: 4 bytes
    if (width < bytes) return true;
    if (info.kind == DdValueKind::real) {
        if (bytes == 4)
            float_in(str_to_double(text), p);
        else
            double_in(str_to_double(text), p);
    } else {
        // strtol stops at the first character that is not part of a number, so "12abc" gives 12
        // and an empty text gives 0. The cast keeps the low 32 bits, so "-1" becomes 0xFFFFFFFF.
        dd_put_whole_number(p, bytes, static_cast<uint32_t>(std::strtol(text, nullptr, 10)));
    }
    return true;
}

// Writes `text` as the column's value at `p`, the column's place in a row image (fill_default).
// Types that have no default value are logged when `log` is set.
void write_value(unsigned char *p, const dd_column *column, const char *text, bool log) {
    // A missing text acts as an empty one: text columns become blanks, raw columns zero bytes and
    // integers 0.
    if (text == nullptr) text = "";
    const int depth = column->depth > 0 ? column->depth : 1;
    // The size of an array column covers the whole array: size 30 with depth 3 gives elements of
    // 10 bytes.
    const int element = column->depth > 1 ? column->size / column->depth : column->size;
    const int len = static_cast<int>(std::strlen(text));
    const DdTypeInfo &info = dd_type_info(column->type);
    switch (info.kind) {
        case DdValueKind::text: {
            // An element of a multi-language column gives up its last byte to a 0x7F marker, and
            // the same text is written for each language.
            const bool multi = (column->flags & DD_COL_MULTILANG) != 0;
            const int width = multi ? element - 1 : element;
            // A multi-language element of size 0 would give width -1, which memset would take as a
            // huge length.
            if (width < 0) return;
            for (int e = 0; e < depth; ++e, p += element) {
                // Longer text is cut and shorter text is padded with blanks; no terminating zero
                // is written. With a multi-language element of 10 bytes, "Yes" becomes 3 letters,
                // 6 blanks and the marker.
                const int n = len < width ? len : width;
                std::memcpy(p, text, n);
                std::memset(p + n, ' ', width - n);
                if (multi) p[width] = 0x7F;
            }
            return;
        }
        case DdValueKind::raw: {
            // Two hex digits make one byte and an odd last digit is dropped: "0A1B2" has 5
            // characters, so n is 2 and 4 digits are converted.
            int n = len / 2;
            if (n > element) n = element;
            for (int e = 0; e < depth; ++e, p += element) {
                // Clearing first leaves zeros behind a text shorter than the element.
                std::memset(p, 0, element);
                dd_hex_digits_to_bytes(text, p, 2 * n);
            }
            return;
        }
        default:
            break;
    }
    if (column->flags & DD_COL_ARRAY) {
        if (column->type <= DD_TYPE_SET) {
            // The same number goes into each element; put_number leaves an element narrower than
            // the type unchanged.
            for (int e = 0; e < depth; ++e, p += element)
                put_number(p, element, column->type, text);
            return;
        }
        if (log)
            Log_mesg(kSource, __LINE__, "fill_default", 0, "(1) unknown type in fill_default 0%o\n",
                     column->type);
    }
    // A single value of type V has no default.
    if (info.width > 0 && column->type != DD_TYPE_V) {
        put_number(p, column->size, column->type, text);
        return;
    }
    if (log && column->type != DD_TYPE_UNKNOWN)
        Log_mesg(kSource, __LINE__, "fill_default", 0, "(2) unknown type in fill_default 0%o\n",
                 column->type);
}

// Writes the column's value at `p` (its place in a row image) as text into `buffer` of `size`
// bytes; see default_text.
int value_text(const unsigned char *p, char *buffer, int size, const dd_column *column) {
    // For an array without languages the text comes from the first element, since p moves only for
    // multi-language columns.
    const int element = column->depth > 1 ? column->size / column->depth : column->size;
    const DdTypeInfo &info = dd_type_info(column->type);
    int n = 0;
    switch (info.kind) {
        case DdValueKind::integer:
        case DdValueKind::date:
        case DdValueKind::timestamp:
            n = std::snprintf(buffer, size, "%d", dd_whole_number_at(p, info.width));
            break;
        case DdValueKind::real:
            // The format gives six decimals, so 2.5 becomes "2.500000".
            n = std::snprintf(buffer, size, "%f", dd_real_at(p, info.width));
            break;
        case DdValueKind::text:
        case DdValueKind::raw: {
            int width = element;
            if (column->flags & DD_COL_MULTILANG) {
                int lang = get_data_language();
                // A language number outside the column's depth falls back to the first element,
                // which keeps the read inside the column.
                if (lang < 0 || lang >= column->depth) lang = 0;
                p += lang * element;
                // Leaves out the marker byte: with elements of 10 bytes, language 2 reads 9 bytes
                // starting at byte 20.
                width = element - 1;
            }
            if (width < 0) width = 0;
            // Keeps one byte for the terminator. Trailing blanks stay, and raw bytes are copied as
            // they are, not as hex, so a raw value may contain zeros and the returned length is
            // what tells its extent.
            n = width < size - 1 ? width : size - 1;
            std::memcpy(buffer, p, n);
            buffer[n] = '\0';
            return n;
        }
        case DdValueKind::none:
            // The buffer is not touched here; default_text has already made it an empty string.
            if (column->type == DD_TYPE_COMBINED) return 0;
            Log_mesg(kSource, __LINE__, "_defa_domain", 0, "unknown type in defa domain 0%o\n",
                     column->type);
            return -1;
    }
    // snprintf returns the length the full text would have had. With size 4, the value 12345 is
    // stored as "123" and the result is 3, not 5.
    return n < size ? n : size - 1;
}

}  // namespace

extern "C" {

int dd_column_in_row(const dd_column *column) {
    if (!(column->flags & DD_COL_INACTIVE)) return 1;
    // The delayed-lock and company-number columns are inactive, yet the row's last 6 bytes.
    const char *dot = std::strchr(column->full_name, '.');
    // The name is compared from after the first dot, or as a whole if it has none, so the table
    // part does not matter.
    const char *name = dot != nullptr ? dot + 1 : column->full_name;
    return std::strcmp(name, "_dlock") == 0 || std::strcmp(name, "_compnr") == 0;
}

int dd_keep_outside_default(const dd_column *column, const char *text) {
    try {
        // Keeps the pointer, not a copy, so the text must live as long as the entry. A second call
        // for the same column replaces the earlier text.
        outside_defaults()[column] = text;
    } catch (const std::bad_alloc &) {
        // The exception is turned into a return code so that it does not leave a function with C
        // linkage.
        return -1;
    }
    return 0;
}

// A binary search, which needs the table's columns sorted in strcmp order of the names it
// compares.
dd_column *find_dd_column(const dd_table *table, const char *column_name) {
    if (table == nullptr || column_name == nullptr) return nullptr;
    int lo = 0, hi = table->column_count - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        // The first nine characters of the full name are skipped, so column_name is given without
        // the table part.
        const int c = std::strcmp(column_name, table->columns[mid].full_name + 9);
        if (c == 0) return &table->columns[mid];
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return nullptr;
}

// Scans the keys in order and returns the first with this number, or null if there is none.
dd_key *find_table_key(const dd_table *table, int number) {
    if (table == nullptr) return nullptr;
    for (int k = 0; k < table->key_count; ++k)
        if (table->keys[k].number == number) return &table->keys[k];
    return nullptr;
}

// Sums the leaf sizes under the same in-row test as pack_level: a combined column with parts of 4
// and 6 bytes followed by an 8-byte column gives 18.
int key_size(dd_column *const *list) {
    int total = 0;
    if (list == nullptr) return 0;
    for (; *list != nullptr; ++list) {
        if (has_children(*list))
            total += key_size((*list)->children);
        else if (dd_column_in_row(*list))
            total += (*list)->size;
    }
    return total;
}

// The result is 0 for a null table or one without keys.
int max_key_length(const dd_table *table) {
    int longest = 0;
    if (table == nullptr) return 0;
    for (int k = 0; k < table->key_count; ++k) {
        const int n = key_size(table->keys[k].parts);
        if (n > longest) longest = n;
    }
    return longest;
}

// Two passes with the same filter: the first counts to size the array, the second inserts. The
// result ends with a null, so a caller's array needs one place more than the number of columns
// kept.
dd_column **dd_sorted_columns(dd_column **array, const dd_table *table) {
    int n = 0;
    for (int i = 0; i < table->column_count; ++i) {
        const dd_column *c = &table->columns[i];
        if (!is_combined(c) && !(c->flags & DD_COL_INACTIVE)) ++n;
    }
    dd_column **out = result_array(array, n);
    if (out == nullptr) return nullptr;
    int k = 0;
    for (int i = 0; i < table->column_count; ++i) {
        dd_column *c = &table->columns[i];
        if (is_combined(c) || (c->flags & DD_COL_INACTIVE)) continue;
        // Insertion in offset order; equal offsets keep name order.
        int j = k++;
        // Shifts larger offsets up to open a gap: offsets arriving as 8, 0, 4 give 8, then 0 8,
        // then 0 4 8.
        while (j > 0 && out[j - 1]->offset > c->offset) {
            out[j] = out[j - 1];
            --j;
        }
        out[j] = c;
    }
    out[k] = nullptr;
    return out;
}

// Flattens a key's parts into its leaves in list order, leaving out inactive ones. A null list
// gives null, while an empty list gives an array holding just the closing null.
dd_column **key_part_columns(dd_column **array, dd_column *const *list) {
    if (list == nullptr) return nullptr;
    int n = 0;
    count_leaves(list, n);
    dd_column **out = result_array(array, n);
    if (out == nullptr) return nullptr;
    dd_column **end = out;
    collect_leaves(list, end);
    *end = nullptr;
    return out;
}

dd_column **primary_key_columns(dd_column **array, const dd_table *table) {
    // The primary key is the one numbered 1, wherever it stands in the key array. A null table
    // also ends in a null key.
    const dd_key *key = find_table_key(table, 1);
    return key != nullptr ? key_part_columns(array, key->parts) : nullptr;
}

unsigned char *pack_columns(unsigned char *buffer, const unsigned char *row, dd_column *const *list,
                            int max_count) {
    return list != nullptr ? pack_level(buffer, row, list, max_count) : buffer;
}

// Returns the end of the packed key, so subtracting buffer gives its length. The buffer must hold
// key_size(key->parts) bytes.
unsigned char *pack_key(const dd_key *key, const unsigned char *row, unsigned char *buffer) {
    return pack_columns(buffer, row, key->parts, DD_PACK_LEVEL_MAX);
}

// The reverse of pack_columns: it must be given the list the bytes were packed with, since the
// packed form carries no description of itself. Row bytes outside the listed columns keep their
// contents.
const unsigned char *unpack_columns(unsigned char *row, const unsigned char *packed,
                                    dd_column *const *list) {
    if (list == nullptr) return packed;
    for (int i = 0; i < DD_PACK_LEVEL_MAX && list[i] != nullptr; ++i) {
        const dd_column *c = list[i];
        if (has_children(c)) {
            packed = unpack_columns(row, packed, c->children);
        } else if (dd_column_in_row(c)) {
            std::memcpy(row + c->offset, packed, c->size);
            packed += c->size;
        }
    }
    return packed;
}

// Both pointers are cursors that move along as columns are compared; the first difference in list
// order decides.
int compare_packed(const unsigned char **first, const unsigned char **second,
                   dd_column *const *list) {
    if (list == nullptr) return 0;
    for (; *list != nullptr; ++list) {
        const dd_column *c = *list;
        if (is_combined(c)) {
            if (c->children == nullptr) continue;
            // The children go on reading from the same cursors, so the position is right for the
            // next column when the recursion returns.
            const int r = compare_packed(first, second, c->children);
            if (r != 0) return r;
            continue;
        }
        if (!dd_column_in_row(c)) continue;  // not packed
        if (!known_stored_type(c->type)) {
            Log_mesg(kSource, __LINE__, "_compare_cols", 0, "unknown type in compare cols 0%o\n",
                     c->type);
            continue;
        }
        const int r = compare_value(*first, *second, c);
        // The step has to match the bytes packed for the column, or the columns after it would be
        // read from the wrong place. The cursors move before the result is tested, so on a
        // difference they stand behind the deciding column.
        const int width = packed_width(c);
        *first += width;
        *second += width;
        if (r != 0) return r;
    }
    return 0;
}

// Takes two whole row images rather than packed values, so children are found by their own offsets
// and nothing has to be advanced.
int compare_column(const unsigned char *first, const unsigned char *second,
                   const dd_column *column) {
    if (is_combined(column)) {
        if (column->children == nullptr) return 0;
        for (dd_column *const *c = column->children; *c != nullptr; ++c) {
            const int r = compare_column(first, second, *c);
            if (r != 0) return r;
        }
        return 0;
    }
    // A column without bytes in the row has nothing to compare and counts as equal.
    if (!dd_column_in_row(column)) return 0;
    if (!known_stored_type(column->type)) {
        Log_mesg(kSource, __LINE__, "_compare_cols", 0, "Unknown type in compare_column %s : 0%o\n",
                 column->full_name, column->type);
        return 0;
    }
    return compare_value(first + column->offset, second + column->offset, column);
}

int compare_by_columns(dd_column *const *list, const unsigned char *first,
                       const unsigned char *second) {
    if (list == nullptr) return 0;
    for (; *list != nullptr; ++list) {
        const int r = compare_column(first, second, *list);
        if (r != 0) return r;
    }
    return 0;
}

int default_text(const dd_table *table, char *buffer, int size, const dd_column *column) {
    if (buffer == nullptr || size < 1) return -1;
    buffer[0] = '\0';
    // Columns in the row are read from the table's default row, which must therefore be filled
    // before this call.
    if (dd_column_in_row(column))
        return value_text(table->default_row + column->offset, buffer, size, column);
    // No bytes in the default row: the value of the column's own default text.
    const auto &kept = outside_defaults();
    const auto found = kept.find(column);
    // At least sizeof(double) bytes are reserved because value_text reads a number by its type
    // width, even when the column size is smaller. The buffer starts zeroed, so a value that
    // write_value does not store reads as zero.
    const size_t room = std::max<size_t>(column->size, sizeof(double));
    std::unique_ptr<unsigned char[]> value(new (std::nothrow) unsigned char[room]());
    if (value == nullptr) return -1;
    // Logging is off because value_text reports an unknown type itself. The value starts at the
    // beginning of the buffer, without the column's offset.
    write_value(value.get(), column, found != kept.end() ? found->second : "", false);
    return value_text(value.get(), buffer, size, column);
}

void fill_default(unsigned char *row, const dd_column *column, const char *text) {
    if (dd_column_in_row(column)) write_value(row + column->offset, column, text, true);
}

}  // extern "C"

// ---- reference paths ----

namespace {

// The largest number of references in one chain, and so the size that arrays passed to chain_from
// need.
constexpr int kMaxLevels = 3;

// `path` runs from the target outwards, while `best` holds the finished chain the other way round,
// starting column first. Depths are indexes, so best_depth 0 means a chain of one reference and 99
// means none found yet.
struct PathSearch {
    const dd_column *start;
    const dd_reference *path[kMaxLevels];
    const dd_reference *best[kMaxLevels];
    int best_depth = 99;
};

bool on_path(const PathSearch &s, int depth, const dd_reference *r) {
    for (int i = 0; i < depth; ++i)
        if (s.path[i] == r) return true;
    return false;
}

// References into `target` (and, with levels left, into the tables referring to it) that lead
// from s.start; keeps the shortest chain found in s.best.
void search_into(PathSearch &s, const dd_table *target, int depth) {
    // Going on at or below the best depth could not give a shorter chain, so the branch is cut
    // here as well as at the level limit.
    if (target == nullptr || depth >= kMaxLevels || depth >= s.best_depth) return;
    int count = 0;
    dd_reference **refs = referrer_pointers(target->name, &count);
    if (refs == nullptr) return;
    for (int i = 0; i < count; ++i) {
        const dd_reference *r = refs[i];
        if (r == nullptr) continue;
        // A reference on the path that also leads into this table shows that the table was already
        // visited at a smaller depth. Stopping here ends the circle.
        if (on_path(s, depth, r)) return;
        // The whole list is checked for a direct hit before descending, so a chain ending at this
        // level is found before longer ones.
        if (r->column == s.start && depth < s.best_depth) {
            s.path[depth] = r;
            s.best_depth = depth;
            // Turns the path round: with depth 2, path a, b, c is stored as c, b, a.
            for (int k = 0; k <= depth; ++k) s.best[k] = s.path[depth - k];
            return;
        }
    }
    // A further reference needs a free level below this one; at depth 2 the three levels are used
    // up.
    if (kMaxLevels - depth < 2) return;
    for (int i = 0; i < count; ++i) {
        const dd_reference *r = refs[i];
        if (r == nullptr) continue;
        // Must be set before the descent, since on_path and the copy into best read it there. The
        // table holding the reference then becomes the next target.
        s.path[depth] = r;
        search_into(s, r->table, depth + 1);
    }
}

// The depth of the shortest chain from `start` into `target`, with its references in `best`
// (the start's reference first); -1 when there is none.
int chain_from(const dd_column *start, const dd_table *target, const dd_reference **best) {
    // The braces clear the arrays but leave best_depth at its initial 99, which is tested below.
    PathSearch s{};
    s.start = start;
    search_into(s, target, 0);
    if (s.best_depth == 99) return -1;
    for (int k = 0; k <= s.best_depth; ++k) best[k] = s.best[k];
    return s.best_depth;
}

// Looks at direct children and compares pointers, so the column must come from the same loaded
// record.
bool contains(const dd_column *combined, const dd_column *c) {
    if (combined->children == nullptr) return false;
    for (dd_column *const *p = combined->children; *p != nullptr; ++p)
        if (*p == c) return true;
    return false;
}

}  // namespace

// Works from the end of the chain to its front. The last element must lead to the table holding
// `column`, and the one before it to the last element's table. Returns the number of references
// written, or -1 as soon as one element has no chain, in which case `out` may already be partly
// filled. `out` needs room for up to kMaxLevels references per chain element.
extern "C" int find_reference_path(const dd_table *table, const dd_column *column,
                                   dd_column *const *list, dd_reference **out, int shortest) {
    if (table == nullptr || column == nullptr || out == nullptr) return -1;
    const dd_table *holder = lookup_ddtable(column->full_name);
    if (holder == nullptr) return -1;
    const dd_table *target = holder;
    // The chain: the list, preceded by the table's key column when the list belongs to another
    // table; without a list the table's first column.
    const dd_column *chain[DD_PACK_LEVEL_MAX + 1];
    int n = 0;
    if (list != nullptr && list[0] != nullptr) {
        const bool other = std::strncmp(table->name, list[0]->full_name, DD_TABLE_NAME_LEN) != 0;
        if (other && table->key_column != nullptr) chain[n++] = table->key_column;
        // The limit keeps the list, with a key column possibly in front, inside the array.
        for (int i = 0; list[i] != nullptr && n < DD_PACK_LEVEL_MAX; ++i) chain[n++] = list[i];
    } else if (table->column_count > 0) {
        chain[n++] = &table->columns[0];
    }
    int total = 0;
    for (int e = n - 1; e >= 0; --e) {
        const dd_column *el = chain[e];
        const dd_reference *best[kMaxLevels];
        int depth = -1;
        if (el->flags & DD_COL_REFERENCING) depth = chain_from(el, target, best);
        // Depth 0 is a single reference and cannot be improved. A longer chain from the element
        // itself is accepted unless the caller asked for the shortest.
        const bool done = depth == 0 || (depth > 0 && !shortest);
        if (!done) {
            const dd_table *et = lookup_ddtable(el->full_name);
            // The first pass tries the combined columns that contain the element, if it is flagged
            // as a reference child; the second tries the other referencing columns of its table.
            for (int pass = 0; et != nullptr && pass < 2 && depth != 0; ++pass) {
                for (int i = 0; i < et->column_count && depth != 0; ++i) {
                    const dd_column *cand = &et->columns[i];
                    if (!(cand->flags & DD_COL_REFERENCING) || cand == el) continue;
                    const bool container = is_combined(cand) && contains(cand, el);
                    if (pass == 0 && !(container && (el->flags & DD_COL_REF_CHILD))) continue;
                    if (pass == 1 && container && (el->flags & DD_COL_REF_CHILD)) continue;
                    const dd_reference *trial[kMaxLevels];
                    const int d = chain_from(cand, target, trial);
                    // Only a strictly shorter chain replaces the one held, so on equal depth the
                    // earlier find wins: a containing column at depth 1 is kept over another
                    // column at depth 1.
                    if (d >= 0 && (depth < 0 || d < depth)) {
                        depth = d;
                        for (int k = 0; k <= d; ++k) best[k] = trial[k];
                    }
                }
            }
        }
        if (depth < 0) return -1;
        // A depth of 2 adds three references, the starting column's first.
        for (int k = 0; k <= depth; ++k) out[total++] = const_cast<dd_reference *>(best[k]);
        // The element before this one in the chain now has to reach this element's table.
        target = lookup_ddtable(el->full_name);
    }
    return total;
}
