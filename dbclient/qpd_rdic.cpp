// The dictionary dump parsers: table dumps and domain dumps into dictionary records.
//
// A dump is untrusted text. It is parsed into drafts first (names, indexes, numbers, every count
// checked against what is really there); only a dump that is consistent throughout is turned
// into records in the dictionary's memory, so a damaged dump leaves nothing behind and every
// pointer in a record points into the same table.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dbclient/dd_value_kinds.h"
#include "dbclient/c_domain.h"
#include "dbclient/qpd_dict.h"
#include "dbclient/qpd_load.h"
#include "dbclient/qpd_services.h"
#include "platform/al_log.h"
#include "platform/al_user.h"
#include "zdb_errno.h"

namespace {

// Source name given to Log_mesg by the parsers below, next to the line number of the logging call.
constexpr const char *kSource = "qpd_rdic.c";
// The limit is tested with 6 bytes added for the delayed lock and the company number, so
// internal_length still fits int16_t and the offsets and sizes stored later fit uint16_t.
constexpr int kMaxRow = 32767;  // row images are addressed with 16-bit signed lengths

// ---- lines ----

struct Line {
    // Points into the caller's dump and has no terminator, so a Line is valid only while that data
    // is, and reads must stay within len. value() makes a terminated copy.
    const char *p;
    int len;
    char letter() const { return len > 0 ? p[0] : '\0'; }
    bool attribute() const { return len > 0 && p[0] == ':'; }
    // Tag character 0-3 (columns 2 to 5); NUL beyond the line.
    char tag(int i) const { return 1 + i < len ? p[1 + i] : '\0'; }
    // The value: column 7 to the end.
    std::string value() const { return len > 6 ? std::string(p + 6, len - 6) : std::string(); }
};

// Splits the data into lines: LF ends a line, CR LF counts as one end. False when a line is
// longer than the dump format allows.
bool split_lines(const char *data, size_t size, std::vector<Line> &lines) {
    // A last line without LF ends at the end of the data and keeps a trailing CR, since CR is
    // dropped only before LF. A final LF does not produce an extra empty line, but an empty line
    // in the middle is kept with length 0; it has neither a letter nor the attribute mark, so the
    // parsers see it as some other kind of line.
    size_t pos = 0;
    while (pos < size) {
        const void *nl = std::memchr(data + pos, '\n', size - pos);
        size_t end =
            nl != nullptr ? static_cast<size_t>(static_cast<const char *>(nl) - data) : size;
        size_t len = end - pos;
        if (nl != nullptr && len > 0 && data[end - 1] == '\r') --len;
        // Tested before the length is narrowed to int. The CR of a CR LF end has been taken off
        // already, so it does not count towards the limit.
        if (len > DD_LINE_MAX) return false;
        lines.push_back({data + pos, static_cast<int>(len)});
        pos = end + 1;
    }
    return true;
}

std::string trim_right(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// Names in slots of 17 characters, trailing blanks cut.
std::vector<std::string> name_slots(const std::string &value) {
    // An empty value gives an empty list. A value of 40 characters gives three names, from
    // characters 0-16, 17-33 and 34-39; the last slot may be short. A blank slot inside the value
    // yields an empty name, which lookup() later answers with -1.
    std::vector<std::string> names;
    for (size_t at = 0; at < value.size(); at += DD_FULL_NAME_LEN)
        names.push_back(trim_right(value.substr(at, DD_FULL_NAME_LEN)));
    return names;
}

// A decimal value as the standard conversion reads it, refused when it does not fit [lo, hi].
bool decimal_in(const std::string &text, long lo, long hi, long &out) {
    // strtol reports overflow only through errno, so errno is cleared first. Characters after the
    // number are ignored ("12x" reads as 12). On refusal `out` keeps its old value.
    errno = 0;
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (errno != 0 || v < lo || v > hi) return false;
    out = v;
    return true;
}

void copy_text(char *dst, size_t room, const std::string &src) {
    // Cuts to room - 1 bytes so that the terminator fits; `room` must be at least 1.
    size_t n = std::min(src.size(), room - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// The storage width of one value of the fixed-width types; 0 for the others.
int natural_width(int type) {
    // Zero here means that the domain's own length decides the size, which is how
    // complete_column() tells the two kinds of type apart.
    const int width = dd_type_info(type).width;
    return width > 0 ? width : 0;
}

int data_languages() {
    // A negative answer counts as no languages, so the result can be used directly as a factor and
    // in the test of the M line.
    int n = data_language_active_count();
    return n > 0 ? n : 0;
}

// ---- table drafts ----

struct ColDraft {
    // Eight characters of table name, a point and the column part; complete_column() checks this
    // form before the draft is used further.
    std::string name;  // full name
    std::string def;   // default text
    dd_domain *domain = nullptr;
    int type = 0;
    long size = 0;
    // For a plain column this is set by complete_column(), for a combined one by
    // layout_combined(), which takes the offset of its first child.
    long offset = 0;
    long depth = 0;
    unsigned flags = 0;
    bool combined = false;  // type 13 from the dump
    // Marks the columns made by finish_columns() for the keys. They have type 13 too, but
    // `combined` stays false for them, so code that wants both kinds has to test both.
    bool key = false;
    std::vector<std::string> child_names;
    // Indexes into cols_ rather than pointers, because cols_ still grows while drafts refer to one
    // another. materialize() turns them into record pointers.
    std::vector<int> children;  // draft indexes: children, or a key column's list
    int state = 0;              // 0 not laid out, 1 in progress, 2 done (combined layout)
    // Skips the eight table characters and the point; a name too short to have a column part gives
    // the empty text.
    std::string part() const { return name.size() > 9 ? name.substr(9) : std::string(); }
};

struct RefDraft {
    // Draft index of the referring column. One column may start several references, so this need
    // not be unique.
    int column;
    std::string to;
    std::string error;
    uint16_t flags = 0;
};

struct KeyDraft {
    // Draft indexes in key order, as the dump names them; a combined column stays one part here
    // and is expanded only for the key column in keys_done().
    std::vector<int> parts;
    long number = 0;
    int active = 0;
    int duplicates = 0;
    // Tells a key-column line apart from its absence, so that a named but unknown column is not
    // replaced by the first part when key_column is set.
    bool has_key_column = false;
    std::string key_column;
};

struct ReferrerDraft {
    std::string name;
    uint16_t flags;
};

// Parses one table dump; an object serves a single parse() call, because its members collect
// state. Column lines fill cols_, complete_column() fixes type, size and offset, and
// finish_columns() adds the internal and key columns and links children. The other sections then
// resolve names by lookup(), keys_done() finishes the key columns, and materialize() does the last
// checks and builds the records. The order matters: names can be looked up only after
// finish_columns().
class TableParser {
  public:
    TableParser(const char *name, int mode_bits, bool require_new)
        : name_(name), mode_(mode_bits), require_new_(require_new) {}
    dd_table *parse(const char *data, size_t size, int *new_content);

  private:
    bool fail(const char *keyword, const char *format, ...) ZDB_PRINTF(3, 4);
    bool column_attribute(const Line &l);
    bool complete_column();
    bool finish_columns(int key_count);
    bool layout_combined(int index, int depth);
    void leaves(int index, std::vector<int> &out, bool active_only, int depth) const;
    int lookup(const std::string &full_name) const;
    bool foreign(const std::string &full_name) const;
    void rebuild_names();
    long key_length(const KeyDraft &k) const;
    bool in_row(int index) const;
    long counted_size(int index) const;
    bool keys_done();
    dd_table *materialize();

    std::string name_;
    int mode_;
    bool require_new_;  // build the record only when a domain came from a new domain dump
    bool new_content_ = false;
    std::string header_u_, header_d_;
    // Order: the columns of the dump, "_dlock", "_compnr", then one column per key. Nothing is
    // moved or removed once added, so an index stays valid until the end; the sorted order exists
    // only in materialize().
    std::vector<ColDraft> cols_;
    std::vector<RefDraft> refs_;
    std::vector<KeyDraft> keys_;
    std::vector<std::vector<std::string>> group_names_;
    bool has_groups_ = false;
    std::vector<ReferrerDraft> referrers_;
    std::vector<std::string> a_names_, s_names_;
    bool has_a_ = false, has_s_ = false;
    // Column part to draft index. It has to be rebuilt after names are added or changed, as
    // lookup() relies on it.
    std::map<std::string, int> by_part_;
    // An index into refs_, or -1. It is reset when a column is completed, so mode and error lines
    // cannot reach a reference of an earlier column.
    int current_ref_ = -1;  // reference started by the current column
    // running_ is the end of the columns laid out so far, inactive ones included; real_ is the end
    // of the last active one. They differ when the table ends with inactive columns.
    long running_ = 0, real_ = 0;
    // Count of columns that came from the dump. Indexes from here on are the internal and key
    // columns, which in_row() and keys_done() depend on.
    int dump_columns_ = 0;
    bool multilang_ = false;
};

// Sets zdb_errno, logs, and returns false so that callers can write "return fail(...)". Functions
// that return a pointer call it and then return nullptr themselves. Messages longer than 511
// characters are cut.
bool TableParser::fail(const char *keyword, const char *format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    zdb_errno = DD_ERR_INCONSISTENT;
    Log_mesg(kSource, __LINE__, keyword, 0, "%s", text);
    return false;
}

// Applies one attribute line to the newest column draft, chosen by the tag characters; unknown
// tags are ignored. It fails for a depth outside 0-255 or a domain that cannot be found. Size and
// offset are not worked out here, since the lines that decide them may come in different orders.
bool TableParser::column_attribute(const Line &l) {
    ColDraft &c = cols_.back();
    const char t0 = l.tag(0), t1 = l.tag(1), t2 = l.tag(2), t3 = l.tag(3);
    const std::string v = l.value();
    if (t0 == 'C') {
        c.type = DD_TYPE_COMBINED;
        c.combined = true;
        // Only the names are kept, as a child may be declared further down in the dump.
        // finish_columns() resolves them once the columns are complete.
        c.child_names = name_slots(v);
    } else if (t0 == 'D' && t1 == 'B') {
        // The tag alone makes the column inactive; its value is not looked at.
        c.flags |= DD_COL_INACTIVE;
    } else if (t0 == 'D' && t1 == 'E' && t2 == 'F') {
        c.def = v;
    } else if (t0 == 'D' && t1 == 'E' && t2 == 'P') {
        if (!decimal_in(v, 0, UINT8_MAX, c.depth))
            return fail("DD", "table %s: column %s has an invalid depth '%s'", name_.c_str(),
                        c.name.c_str(), v.c_str());
    } else if (t0 == 'D' && t1 == 'O') {
        const std::string dom = trim_right(v);
        int from_new = 0;
        c.domain = dd_find_column_domain(dom.c_str(), &from_new);
        if (c.domain == nullptr) {
            zdb_errno = DD_ERR_INCONSISTENT;
            Log_mesg(kSource, __LINE__, "search domain", 0, "search domain '%s' failed\n",
                     dom.c_str());
            return false;
        }
        // One domain from a new dump is enough to mark the whole table, which decides whether it
        // is built when the caller requires new content.
        if (from_new) new_content_ = true;
    } else if (t0 == 'F') {
        c.flags |= DD_COL_MARKED;
    } else if (t0 == 'M') {
        // With no active data languages the flag is left off, and the column is laid out as an
        // ordinary text column. Otherwise the language count would give it size 0.
        if (std::atoi(v.c_str()) == 1 && data_languages() > 0) c.flags |= DD_COL_MULTILANG;
    } else if (t0 == 'N') {
        c.name = trim_right(v);
        // A default read before the name line is dropped, so the default has to follow the name.
        c.def.clear();
    } else if (t0 == 'R' && t1 == 'E') {
        if (t3 == 'M') {
            // A mode line belongs to the reference this column started last and is ignored when
            // there is none. Without a mode line the reference keeps flags 0, unlike an empty mode
            // text, which gives 3.
            if (current_ref_ >= 0) refs_[current_ref_].flags = dd_reference_flags(v.c_str());
        } else {
            // Each such line starts another reference, so a column may have several; the mode and
            // error lines that follow go to the newest.
            refs_.push_back({static_cast<int>(cols_.size()) - 1,
                             trim_right(v.substr(0, DD_FULL_NAME_LEN)), std::string(), 0});
            current_ref_ = static_cast<int>(refs_.size()) - 1;
            c.flags |= DD_COL_REFERENCING;
        }
    } else if (t0 == 'R' && t1 == 'F') {
        if (current_ref_ >= 0) refs_[current_ref_].error = v.substr(0, 13);
    } else if (t0 == 'T') {
        // Makes the column combined without naming children. If no C line names any, it ends up
        // with an empty child list, size 0 and offset 0.
        c.type = DD_TYPE_COMBINED;
        c.combined = true;
        c.size = 0;
    }
    return true;
}

// Checks and lays out the newest column once its attribute lines are all read: when the next
// column line appears, and once more after the last column. It must run in dump order, because the
// offset is the running total of the sizes before it.
bool TableParser::complete_column() {
    ColDraft &c = cols_.back();
    current_ref_ = -1;
    // Eight characters of table name, the point and a column part of 2 to 8 characters, 17 in all
    // at most. The table part must equal the name being loaded, so a dump of another table is
    // refused here.
    if (c.name.size() < 11 || c.name.size() > DD_FULL_NAME_LEN || c.name[8] != '.' ||
        c.name.compare(0, 8, name_) != 0)
        return fail("DD", "table %s: invalid column name '%s'", name_.c_str(), c.name.c_str());
    // A combined column has no bytes of its own, so it does not advance running_;
    // layout_combined() gives it offset and size later.
    if (c.combined) {
        c.depth = 1;
        return true;
    }
    if (c.domain == nullptr)
        return fail("DD", "table %s: column %s has no domain", name_.c_str(), c.name.c_str());
    const dd_domain &d = *c.domain;
    c.type = d.type;
    const int width = natural_width(c.type);
    // A plain column may not use a combined domain. A fixed-width type must have exactly its width
    // as length, and the remaining types need at least 1, except the unknown type, which is
    // accepted without a usable length.
    if (c.type == DD_TYPE_COMBINED || (width > 0 && d.length != width) ||
        (width == 0 && d.length < 1 && c.type != DD_TYPE_UNKNOWN))
        return fail("DD", "table %s: column %s: domain length %d does not fit type 0%o",
                    name_.c_str(), c.name.c_str(), d.length, c.type);
    if (c.flags & DD_COL_MULTILANG) {
        if (c.type != DD_TYPE_STRING && c.type != DD_TYPE_MBSTRING)
            return fail("MLF setup", "column %s.%s has MULA set but is not a STRING type.",
                        name_.c_str(), c.name.c_str());
        multilang_ = true;
        c.depth = data_languages();
        // One slot per language, each a byte longer than the domain length: length 30 with 3
        // languages takes 31 * 3 = 93 bytes. The depth from the dump is replaced by the language
        // count.
        c.size = (static_cast<long>(d.length) + 1) * c.depth;
    } else {
        // Depth 4 with length 8 gives an array of 32 bytes. Depths 0 and 1 both mean a single
        // value and are stored as 1.
        if (c.depth > 1) {
            c.flags |= DD_COL_ARRAY;
            c.size = c.depth * d.length;
        } else {
            c.depth = 1;
            c.size = d.length < 0 ? 0 : d.length;
        }
    }
    c.offset = running_;
    // Inactive columns advance the offset as well, so they keep a described place even though no
    // row bytes belong to them.
    running_ += c.size;
    // Testing after each column keeps the total small, so later sums and the narrowing to 16 bits
    // in materialize() cannot overflow. The 6 bytes are for "_dlock" and "_compnr".
    if (running_ + 6 > kMaxRow)
        return fail("DD", "table %s: the row image exceeds %d bytes at column %s", name_.c_str(),
                    kMaxRow, c.name.c_str());
    // With active columns of 4 and 8 bytes followed by an inactive one of 10, running_ ends at 22
    // but real_ at 12, so trailing inactive columns do not lengthen the row. An inactive column
    // between active ones stays inside it.
    if (!(c.flags & DD_COL_INACTIVE)) real_ = running_;
    return true;
}

void TableParser::rebuild_names() {
    // emplace keeps the first of two equal names, so the map ends up smaller than cols_ when a
    // name repeats. Both callers compare the two sizes to detect that.
    by_part_.clear();
    for (size_t i = 0; i < cols_.size(); ++i)
        by_part_.emplace(cols_[i].part(), static_cast<int>(i));
}

// The draft index of a full name of this table, or -1.
int TableParser::lookup(const std::string &full_name) const {
    // Refuses names of other tables and names without a column part before cutting, which also
    // covers the empty names that blank slots produce.
    if (full_name.size() < 10 || full_name.compare(0, 8, name_) != 0 || full_name[8] != '.')
        return -1;
    auto it = by_part_.find(full_name.substr(9));
    return it == by_part_.end() ? -1 : it->second;
}

bool TableParser::foreign(const std::string &full_name) const {
    // True for a name that carries another table's prefix. It separates such names from ones
    // merely unknown in this table, for which lookup() gives the same -1.
    return full_name.size() >= 9 && full_name[8] == '.' && full_name.compare(0, 8, name_) != 0;
}

// Gives a combined column its offset and size after its children have theirs, going down depth
// first. State 1 marks columns on the current path, so meeting one again means the definitions
// form a cycle. State 2 lets a column shared by several parents be computed once. cols_ must not
// grow meanwhile, as `c` is a reference into it.
bool TableParser::layout_combined(int index, int depth) {
    ColDraft &c = cols_[index];
    if (!c.combined || c.key || c.state == 2) return true;
    // The depth limit bounds the recursion for long chains that contain no cycle.
    if (c.state == 1 || depth > 64)
        return fail("fill_child_column",
                    "Can't find child column - dictionary may contain "
                    "conflicting versions or could be corrupted");
    c.state = 1;
    long size = 0;
    for (size_t i = 0; i < c.children.size(); ++i) {
        int ch = c.children[i];
        if (!layout_combined(ch, depth + 1)) return false;
        // The first child gives the offset even if it is inactive, while only children with row
        // bytes add to the size. Children of 4 (active), 10 (inactive) and 2 (active) bytes give
        // size 6.
        if (i == 0) c.offset = cols_[ch].offset;
        if (in_row(ch)) size += cols_[ch].size;
    }
    if (size > kMaxRow)
        return fail("DD", "table %s: combined column %s is too large", name_.c_str(),
                    c.name.c_str());
    c.size = size;
    c.state = 2;
    return true;
}

// The leaf columns under a column (itself when not combined), in order.
void TableParser::leaves(int index, std::vector<int> &out, bool active_only, int depth) const {
    // The output is appended to, so callers can collect the leaves of several columns in one list.
    // A leaf reached by two paths is listed twice. With active_only "_dlock" and "_compnr" drop
    // out too, since they carry the inactive flag.
    const ColDraft &c = cols_[index];
    if (c.combined || c.key) {
        if (depth > 64) return;  // cycles are refused before this is used
        for (int ch : c.children) leaves(ch, out, active_only, depth + 1);
        return;
    }
    if (!active_only || !(c.flags & DD_COL_INACTIVE)) out.push_back(index);
}

// Turns the list of dump columns into the full column list. First the internal and key columns are
// added, then children are resolved by name, then combined columns are laid out, and last the
// children get their flags. Layout needs the child indexes of every column, so it cannot share a
// loop with the resolving.
bool TableParser::finish_columns(int key_count) {
    dump_columns_ = static_cast<int>(cols_.size());
    // The number of keys is stored in 8 bits and the number of columns in 16 signed bits; the 2
    // are the internal columns.
    if (key_count > UINT8_MAX || dump_columns_ + key_count + 2 > INT16_MAX)
        return fail("DD", "table %s: too many columns or keys", name_.c_str());
    ColDraft dlock;
    dlock.name = name_ + "._dlock";
    dlock.domain = dd_dlock_domain();
    dlock.type = DD_TYPE_LONG;
    // The delayed lock lies directly after the last active column, in bytes that a trailing
    // inactive column may also claim by its offset. That is why in_row() denies such a column any
    // bytes.
    dlock.offset = real_;
    dlock.size = 4;
    dlock.depth = 1;
    // The flag keeps the internal columns out of the column groups, the default byte ranges and
    // the active leaves. in_row() still counts them as part of the row, because it goes by their
    // index.
    dlock.flags = DD_COL_INACTIVE;
    ColDraft compnr = dlock;
    compnr.name = name_ + "._compnr";
    compnr.domain = dd_compnr_domain();
    compnr.type = DD_TYPE_SHORT;
    compnr.offset = real_ + 4;
    compnr.size = 2;
    cols_.push_back(dlock);
    cols_.push_back(compnr);
    for (int k = 1; k <= key_count; ++k) {
        ColDraft key;
        // Provisional numbers 1, 2, 3 in dump order, as the real numbers are read only with the
        // key sections. The columns must exist already so that the final positions in cols_ are
        // fixed; keys_done() renames them.
        key.name = name_ + "._index" + std::to_string(k);
        key.type = DD_TYPE_COMBINED;
        key.depth = 1;
        key.flags = DD_COL_KEY;
        key.key = true;
        cols_.push_back(key);
    }
    rebuild_names();
    // Done after the additions, so a dump column that uses the name of an internal column is
    // refused along with plain duplicates.
    if (by_part_.size() != cols_.size())
        return fail("DD", "table %s: a column name occurs twice", name_.c_str());
    for (int i = 0; i < dump_columns_; ++i) {
        ColDraft &c = cols_[i];
        if (!c.combined) continue;
        if (c.child_names.size() > DD_PACK_LEVEL_MAX)
            return fail("fill_child_column", "table %s: column %s has too many children",
                        name_.c_str(), c.name.c_str());
        for (const std::string &n : c.child_names) {
            int ch = lookup(n);
            // A child must be another column of this table and not a key column. Longer cycles
            // pass here and are caught by layout_combined().
            if (ch < 0 || ch == i || cols_[ch].key)
                return fail("fill_child_column",
                            "Can't find child column - dictionary may contain conflicting "
                            "versions or could be corrupted");
            c.children.push_back(ch);
        }
    }
    for (int i = 0; i < dump_columns_; ++i)
        if (!layout_combined(i, 0)) return false;
    for (int i = 0; i < dump_columns_; ++i) {
        const ColDraft &c = cols_[i];
        if (!c.combined) continue;
        // The flags go to direct children only; a nested combined column passes its own on in its
        // turn of the loop.
        unsigned f = DD_COL_CHILD | ((c.flags & DD_COL_REFERENCING) ? DD_COL_REF_CHILD : 0);
        for (int ch : c.children) cols_[ch].flags |= f;
    }
    return true;
}

// Whether the column has bytes of the row image: all but the inactive columns of the dump
// (dd_column_in_row).
bool TableParser::in_row(int index) const {
    // The index test comes first because "_dlock" and "_compnr" are flagged inactive although
    // their bytes are in the row.
    return index >= dump_columns_ || !(cols_[index].flags & DD_COL_INACTIVE);
}

// A column's share of a key's length: one language's text for a multi-language column.
long TableParser::counted_size(int index) const {
    const ColDraft &c = cols_[index];
    // Reverses the sizing in complete_column(): 93 bytes for 3 languages give 93 / 3 - 1 = 30, the
    // length of one text without its extra byte.
    if ((c.flags & DD_COL_MULTILANG) && c.depth > 0) return c.size / c.depth - 1;
    return c.size;
}

long TableParser::key_length(const KeyDraft &k) const {
    // Used for the limit check only. It counts one language of a multi-language column, whereas
    // the size of the key column set by keys_done() contains the bytes of all languages.
    long total = 0;
    for (int p : k.parts) {
        const ColDraft &c = cols_[p];
        if (c.combined) {
            for (int ch : c.children) total += counted_size(ch);
        } else {
            total += counted_size(p);
        }
    }
    return total;
}

// Completes the key columns once the key sections are read. It relies on keys_ having exactly one
// draft per line counted in parse(), so draft i belongs to the column at dump_columns_ + 2 + i.
bool TableParser::keys_done() {
    for (size_t i = 0; i < keys_.size(); ++i) {
        KeyDraft &k = keys_[i];
        ColDraft &kc = cols_[dump_columns_ + 2 + i];
        kc.name = name_ + "._index" + std::to_string(k.number);
        bool any_combined = false;
        for (int p : k.parts) any_combined = any_combined || cols_[p].combined;
        kc.children.clear();
        // One combined part is enough to replace the whole list by leaves, without the inactive
        // ones. With plain parts only, the list is the parts as they stand, and inactive ones are
        // merely left out of the size.
        if (any_combined) {
            for (int p : k.parts) leaves(p, kc.children, true, 0);
        } else {
            kc.children = k.parts;
        }
        kc.size = 0;
        for (int ch : kc.children)
            if (in_row(ch)) kc.size += cols_[ch].size;
    }
    // The real numbers replace the provisional ones, so the map is stale. The size test now finds
    // two keys of one number, and also a key whose name equals that of a dump column.
    rebuild_names();
    if (by_part_.size() != cols_.size())
        return fail("DD", "table %s: two keys have the same number", name_.c_str());
    return true;
}

// Runs the phases in order: header, skipped D sections, columns, then the remaining sections by
// their letter. It returns nullptr at the first inconsistency. *new_content is written only when a
// table was built.
dd_table *TableParser::parse(const char *data, size_t size, int *new_content) {
    std::vector<Line> lines;
    if (!split_lines(data, size, lines)) {
        fail("DD", "table %s: dump line longer than %d characters", name_.c_str(), DD_LINE_MAX);
        return nullptr;
    }
    size_t i = 0, n = lines.size();
    // Header attribute lines.
    for (; i < n && lines[i].attribute(); ++i) {
        const Line &l = lines[i];
        if (l.tag(0) != 'R') continue;
        // The fourth tag character picks the text; a later line of the same kind replaces the
        // earlier one.
        if (l.tag(3) == 'U') header_u_ = l.value().substr(0, 13);
        if (l.tag(3) == 'D') header_d_ = l.value().substr(0, 13);
    }
    // "D" sections are not the table's business.
    while (i < n && lines[i].letter() == 'D')
        for (++i; i < n && lines[i].attribute(); ++i) {
        }
    if (i >= n || lines[i].letter() != 'F') {
        fail("DD", "table %s: the dump has no column section", name_.c_str());
        return nullptr;
    }
    // Columns.
    for (; i < n; ++i) {
        const Line &l = lines[i];
        if (l.letter() == 'F') {
            // A column line closes the column before it. The last column has no follower and is
            // closed after the loop.
            if (!cols_.empty() && !complete_column()) return nullptr;
            cols_.emplace_back();
        } else if (l.attribute()) {
            if (!column_attribute(l)) return nullptr;
        } else {
            break;
        }
    }
    if (!complete_column()) return nullptr;
    int key_lines = 0;
    for (size_t j = i; j < n; ++j) {
        // The keys are counted ahead because their columns have to be in place before key parts
        // and group members are looked up.
        if (lines[j].letter() == 'I') ++key_lines;
        // A late column would come after the indexes and offsets are fixed, so it is refused
        // instead of ignored.
        if (lines[j].letter() == 'F') {
            fail("DD", "table %s: column line after the column sections", name_.c_str());
            return nullptr;
        }
    }
    if (!finish_columns(key_lines)) return nullptr;
    // The other sections, in any order.
    enum { NONE, KEY, GROUP, REFERRERS, A_SECTION, S_SECTION } section = NONE;
    for (; i < n; ++i) {
        const Line &l = lines[i];
        if (!l.attribute()) {
            switch (l.letter()) {
                case 'I':
                    section = KEY;
                    keys_.emplace_back();
                    break;
                case 'L':
                    section = GROUP;
                    has_groups_ = true;
                    group_names_.emplace_back();
                    break;
                case 'R':
                    section = REFERRERS;
                    break;
                case 'A':
                    section = A_SECTION;
                    // The presence of the section matters by itself: an A section that names
                    // nothing gives no byte ranges, while a table without one gets ranges from its
                    // active columns.
                    has_a_ = true;
                    break;
                case 'S':
                    section = S_SECTION;
                    has_s_ = true;
                    break;
                default:
                    // Attribute lines of an unknown section are skipped until a known section
                    // begins.
                    section = NONE;
            }
            continue;
        }
        const char t0 = l.tag(0), t1 = l.tag(1), t3 = l.tag(3);
        const std::string v = l.value();
        switch (section) {
            case KEY: {
                KeyDraft &k = keys_.back();
                if (t0 == 'A') {
                    // Takes the value of one digit, so "1" gives 1; an empty value gives 0.
                    k.active = v.empty() ? 0 : static_cast<uint8_t>(v[0] - '0');
                } else if (t0 == 'D' && t1 == 'U') {
                    k.duplicates = v.empty() ? 0 : static_cast<uint8_t>(v[0] - '0');
                } else if (t0 == 'I') {
                    // The number is stored as int8_t, hence the limit of 127. With it the longest
                    // key column name, "_index127" after table and point, is 18 characters minus
                    // one, just the 17 a full name may have.
                    if (!decimal_in(v, 0, INT8_MAX, k.number)) {
                        fail("DD", "table %s: invalid key number '%s'", name_.c_str(), v.c_str());
                        return nullptr;
                    }
                } else if (t0 == 'K' && t3 == 'F') {
                    // Names are appended, so several such lines extend one key. Unlike an unknown
                    // group member, an unknown part makes the dump invalid, since a key with a
                    // missing part would order rows differently.
                    for (const std::string &part : name_slots(v)) {
                        int c = lookup(part);
                        if (c < 0 || cols_[c].key) {
                            zdb_errno = DD_ERR_INCONSISTENT;
                            Log_mesg(kSource, __LINE__, "column", 0, "column %s not found in DD",
                                     part.c_str());
                            return nullptr;
                        }
                        k.parts.push_back(c);
                    }
                } else if (t0 == 'K' && t3 == 'L') {
                    k.has_key_column = true;
                    // Resolved in materialize(), where an unknown name leaves the table's
                    // key_column empty and is no error.
                    k.key_column = trim_right(v.substr(0, DD_FULL_NAME_LEN));
                }
                break;
            }
            case GROUP:
                for (const std::string &m : name_slots(v)) group_names_.back().push_back(m);
                break;
            case REFERRERS:
                if (t0 == 'R')
                    referrers_.push_back({trim_right(v.substr(0, DD_FULL_NAME_LEN)),
                                          dd_reference_flags(v.size() > DD_FULL_NAME_LEN
                                                                 ? v.c_str() + DD_FULL_NAME_LEN
                                                                 : "")});
                break;
            case A_SECTION:
                for (const std::string &m : name_slots(v)) a_names_.push_back(m);
                break;
            case S_SECTION:
                for (const std::string &m : name_slots(v)) s_names_.push_back(m);
                break;
            case NONE:
                break;
        }
    }
    // Runs after the sections are read, because the parts of a key may be spread over several
    // lines.
    for (const KeyDraft &k : keys_) {
        long len = key_length(k);
        if (len > DD_MAX_KEY_LENGTH) {
            zdb_errno = DD_ERR_INCONSISTENT;
            Log_mesg(kSource, __LINE__, "key length", 0,
                     "table %s exceeds max indexlength (=%d) for index %d (length %ld)",
                     name_.c_str(), DD_MAX_KEY_LENGTH, static_cast<int>(k.number), len);
            return nullptr;
        }
    }
    // Both counts are stored as int16_t in the table record.
    if (referrers_.size() > INT16_MAX || refs_.size() > INT16_MAX) {
        fail("DD", "table %s: too many references", name_.c_str());
        return nullptr;
    }
    if (!keys_done()) return nullptr;
    dd_table *t = materialize();
    if (t != nullptr && new_content != nullptr) *new_content = new_content_ ? 1 : 0;
    return t;
}

template <typename T>
T *alloc_array(size_t n) {
    // Asks for one element when n is 0, so a null result means that memory ran out and not that
    // the array is empty.
    return static_cast<T *>(dd_alloc(sizeof(T) * (n == 0 ? 1 : n)));
}

// Resolves the remaining names, makes the last checks and then builds the records. The order is
// essential: dictionary memory is never freed, so everything that can refuse the dump comes before
// the first dd_alloc. After that point the failures are those of memory.
dd_table *TableParser::materialize() {
    const int n = static_cast<int>(cols_.size());
    // Final order: by the column part of the name.
    std::vector<int> order(n), pos(n);
    // order maps a final position to a draft, pos a draft to its final position. Parts "c", "a",
    // "b" in dump order give order = {1, 2, 0} and pos = {2, 0, 1}. The records are stored by name
    // because find_dd_column() searches them by halving. Indexes held in drafts must go through
    // pos before they are stored.
    for (int i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return cols_[a].part() < cols_[b].part(); });
    for (int i = 0; i < n; ++i) pos[order[i]] = i;

    // Groups, the "A" and "S" sections, reference-count columns and rcd_utc resolve by name.
    std::vector<std::vector<int>> groups;
    std::vector<bool> grouped(n, false);
    for (const auto &names : group_names_) {
        std::vector<int> g;
        for (const std::string &m : names) {
            // A member of another table makes the dump invalid, while an unknown name of this
            // table is skipped below.
            if (foreign(m)) {
                zdb_errno = DD_ERR_INCONSISTENT;
                Log_mesg(kSource, __LINE__, "Compute column offset", 0,
                         "Column offset too large or too small.\n");
                return nullptr;
            }
            int c = lookup(m);
            if (c < 0) continue;
            if (cols_[c].combined || cols_[c].key)
                leaves(c, g, true, 0);
            else
                g.push_back(c);
        }
        for (int c : g) grouped[c] = true;
        groups.push_back(g);
    }
    // If the dump has groups at all, each active plain column that none of them names gets a group
    // of its own, added in name order. The groups then cover every active plain column.
    if (has_groups_) {
        for (int f = 0; f < n; ++f) {
            int c = order[f];
            if (!grouped[c] && !cols_[c].combined && !cols_[c].key &&
                !(cols_[c].flags & DD_COL_INACTIVE))
                groups.push_back({c});
        }
    }
    std::vector<int> a_cols, s_cols;
    for (const std::string &m : a_names_) {
        int c = lookup(m);
        if (c < 0) continue;
        // Has to happen before the column records are filled, as they copy the draft's flags.
        cols_[c].flags |= DD_COL_IN_A;
        a_cols.push_back(c);
    }
    for (const std::string &m : s_names_) {
        int c = lookup(m);
        if (c >= 0) s_cols.push_back(c);
    }
    const int refcnt_u = lookup(name_ + ".Refcntu");
    const int refcnt_d = lookup(name_ + ".Refcntd");
    const int rcd_utc = lookup(name_ + ".rcd_utc");
    // The column is optional; if it exists, it must be a single active value of the time type,
    // because the table record points straight to it.
    if (rcd_utc >= 0) {
        const ColDraft &c = cols_[rcd_utc];
        const char *problem = nullptr;
        if (c.type != DD_TYPE_UTC)
            problem = "rcd_utc column must be of type ZDB_TIME";
        else if (c.depth > 1)
            problem = "rcd_utc column cannot be an array column";
        else if (c.flags & DD_COL_INACTIVE)
            problem = "rcd_utc column must be active in the database";
        if (problem != nullptr) {
            zdb_errno = DD_ERR_INCONSISTENT;
            Log_mesg(kSource, __LINE__, "rcd_utc", 0, "%s", problem);
            return nullptr;
        }
    }
    // Byte ranges of the row image.
    std::vector<int> run_cols;
    // With an A section the ranges come from the columns it names, combined ones through their
    // leaves. Without it they come from the active plain columns other than Refcntu and Refcntd.
    if (has_a_) {
        std::vector<int> named;
        for (int c : a_cols) leaves(c, named, false, 0);
        for (int c : named)
            if (in_row(c)) run_cols.push_back(c);
    } else {
        for (int c = 0; c < n; ++c)
            if (!cols_[c].combined && !cols_[c].key && !(cols_[c].flags & DD_COL_INACTIVE) &&
                c != refcnt_u && c != refcnt_d)
                run_cols.push_back(c);
    }
    // Merging compares a column only with the range before it, so the columns must be in offset
    // order.
    std::stable_sort(run_cols.begin(), run_cols.end(),
                     [&](int a, int b) { return cols_[a].offset < cols_[b].offset; });
    std::vector<std::pair<long, long>> runs;
    for (int c : run_cols) {
        if (cols_[c].size <= 0) continue;
        // Adjacent columns become one range: offset and size (0, 4), (4, 8) and (20, 2) give the
        // ranges (0, 12) and (20, 2).
        if (!runs.empty() && runs.back().first + runs.back().second == cols_[c].offset)
            runs.back().second += cols_[c].size;
        else
            runs.push_back({cols_[c].offset, cols_[c].size});
    }

    // One word for the number of groups, then for each group its length and its members. Groups of
    // 2 and 1 columns take 1 + 3 + 2 = 6 words.
    size_t group_words = 1;
    for (const auto &g : groups) group_words += 1 + g.size();
    if (has_groups_ && group_words > UINT16_MAX) {
        fail("DD", "table %s: too many column groups", name_.c_str());
        return nullptr;
    }
    // Everything is checked: a table that the caller does not want is dropped before anything
    // of it lands in the dictionary's memory.
    if (require_new_ && !new_content_) return nullptr;

    // Records.
    auto *t = static_cast<dd_table *>(dd_alloc(sizeof(dd_table)));
    auto *columns = alloc_array<dd_column>(n);
    auto *keys = alloc_array<dd_key>(keys_.size());
    auto *references = alloc_array<dd_reference>(refs_.size());
    auto *referrers = alloc_array<dd_referrer>(referrers_.size());
    // The 6 additional bytes hold "_dlock" and "_compnr", which finish_columns() placed at real_
    // and real_ + 4.
    auto *row = static_cast<unsigned char *>(dd_alloc(static_cast<size_t>(real_) + 6));
    // The two additional words stay zero, so a pair of zeros follows the last range.
    auto *run_words = alloc_array<uint16_t>(runs.size() * 2 + 2);
    if (t == nullptr || columns == nullptr || keys == nullptr || references == nullptr ||
        referrers == nullptr || row == nullptr || run_words == nullptr) {
        zdb_errno = 501;
        return nullptr;
    }
    // Turns draft indexes into a NULL-terminated list of pointers into the final column array. An
    // empty index list gives a list with just the terminator, so a null result means that memory
    // ran out.
    auto list_of = [&](const std::vector<int> &idx) -> dd_column ** {
        auto **list = alloc_array<dd_column *>(idx.size() + 1);
        if (list == nullptr) return nullptr;
        for (size_t i = 0; i < idx.size(); ++i) list[i] = &columns[pos[idx[i]]];
        list[idx.size()] = nullptr;
        return list;
    };
    for (int i = 0; i < n; ++i) {
        const ColDraft &c = cols_[i];
        dd_column &d = columns[pos[i]];
        if (c.combined || c.key) {
            d.children = list_of(c.children);
            if (d.children == nullptr) {
                zdb_errno = 501;
                return nullptr;
            }
        } else {
            d.domain = c.domain;
        }
        // The casts lose nothing, as complete_column() and layout_combined() keep offsets and
        // sizes within 32767.
        d.offset = static_cast<uint16_t>(c.offset);
        d.size = static_cast<uint16_t>(c.size);
        d.depth = static_cast<uint8_t>(c.depth);
        d.type = static_cast<uint8_t>(c.type);
        d.flags = static_cast<uint16_t>(c.flags);
        d.flags_low = static_cast<uint8_t>(c.flags & 0xFF);
        copy_text(d.full_name, sizeof d.full_name, c.name);
    }
    // Defaults into the row; a column without bytes in it keeps its default text.
    for (int i = 0; i < dump_columns_; ++i) {
        const ColDraft &c = cols_[i];
        if (c.combined) continue;
        if (in_row(i)) {
            fill_default(row, &columns[pos[i]], c.def.c_str());
        } else if (!c.def.empty()) {
            // The text goes to the pool because it must live as long as the column, while the
            // drafts vanish with the parser.
            const char *text = dd_pool_text(c.def.data(), c.def.size());
            if (text != nullptr) dd_note_outside_default(&columns[pos[i]], text);
            if (text == nullptr || dd_keep_outside_default(&columns[pos[i]], text) != 0) {
                zdb_errno = 501;
                return nullptr;
            }
        }
    }
    // Sets both bytes of "_compnr", the value -1 as a 16-bit number. The delayed lock before it
    // keeps the zeros of the allocation.
    row[real_ + 4] = 0xFF;
    row[real_ + 5] = 0xFF;
    for (size_t k = 0; k < keys_.size(); ++k) {
        keys[k].parts = list_of(keys_[k].parts);
        if (keys[k].parts == nullptr) {
            zdb_errno = 501;
            return nullptr;
        }
        keys[k].number = static_cast<int8_t>(keys_[k].number);
        keys[k].active = static_cast<uint8_t>(keys_[k].active);
        keys[k].duplicates = static_cast<uint8_t>(keys_[k].duplicates);
    }
    // References sorted by the column part of from_name.
    std::vector<int> rorder(refs_.size());
    // The stable sort leaves several references of one column in the order of the dump.
    for (size_t r = 0; r < refs_.size(); ++r) rorder[r] = static_cast<int>(r);
    std::stable_sort(rorder.begin(), rorder.end(), [&](int a, int b) {
        return cols_[refs_[a].column].part() < cols_[refs_[b].column].part();
    });
    for (size_t r = 0; r < refs_.size(); ++r) {
        const RefDraft &rd = refs_[rorder[r]];
        dd_reference &ref = references[r];
        ref.column = &columns[pos[rd.column]];
        ref.table = t;
        copy_text(ref.from_name, sizeof ref.from_name, cols_[rd.column].name);
        copy_text(ref.to_name, sizeof ref.to_name, rd.to);
        copy_text(ref.error_text, sizeof ref.error_text, rd.error);
        ref.flags = rd.flags;
    }
    for (size_t r = 0; r < referrers_.size(); ++r) {
        copy_text(referrers[r].referrer_name, sizeof referrers[r].referrer_name,
                  referrers_[r].name);
        referrers[r].flags = referrers_[r].flags;
    }
    if (has_groups_) {
        auto *cg = alloc_array<uint16_t>(group_words);
        if (cg == nullptr) {
            zdb_errno = 501;
            return nullptr;
        }
        size_t w = 0;
        // Writes exactly the group_words words counted above, so the two must change together.
        // Members are positions in the sorted column array, not offsets or draft indexes.
        cg[w++] = static_cast<uint16_t>(groups.size());
        for (const auto &g : groups) {
            cg[w++] = static_cast<uint16_t>(g.size());
            for (int c : g) cg[w++] = static_cast<uint16_t>(pos[c]);
        }
        t->column_groups = cg;
    }
    for (size_t r = 0; r < runs.size(); ++r) {
        run_words[2 * r] = static_cast<uint16_t>(runs[r].first);
        run_words[2 * r + 1] = static_cast<uint16_t>(runs[r].second);
    }
    if (has_s_) {
        // Without an S section the pointer stays null; a section without known names gives an
        // empty list instead.
        t->s_columns = list_of(s_cols);
        if (t->s_columns == nullptr) {
            zdb_errno = 501;
            return nullptr;
        }
    }
    t->columns = columns;
    t->keys = keys;
    t->refcnt_update_column = refcnt_u >= 0 ? &columns[pos[refcnt_u]] : nullptr;
    t->refcnt_delete_column = refcnt_d >= 0 ? &columns[pos[refcnt_d]] : nullptr;
    t->column_runs = run_words;
    copy_text(t->header_text_u, sizeof t->header_text_u, header_u_);
    copy_text(t->header_text_d, sizeof t->header_text_d, header_d_);
    t->default_row = row;
    t->references = references;
    t->referrers = referrers;
    copy_text(t->name, sizeof t->name, name_);
    t->real_length = static_cast<int16_t>(real_);
    t->internal_length = static_cast<int16_t>(real_ + 6);
    t->column_count = static_cast<int16_t>(n);
    t->reference_count = static_cast<int16_t>(refs_.size());
    t->referrer_count = static_cast<int16_t>(referrers_.size());
    t->key_count = static_cast<uint8_t>(keys_.size());
    // Only the two mode bits of the caller's value are kept, and the multi-language bit is added
    // when some column was laid out per language.
    t->mode_flags = static_cast<uint16_t>((mode_ & (DD_MODE_NEW | DD_MODE_NORMAL)) |
                                          (multilang_ ? DD_TABLE_MULTILANG : 0));
    t->rcd_utc_column = rcd_utc >= 0 ? &columns[pos[rcd_utc]] : nullptr;
    // key_column: the key-column line of key 1, else key 1's first part.
    for (const KeyDraft &k : keys_) {
        // keys_done() has refused repeated numbers, so there is at most one key 1. A key-column
        // line takes precedence even if its name is unknown; the result is then null and not the
        // first part.
        if (k.number != 1) continue;
        int c = -1;
        if (k.has_key_column)
            c = lookup(k.key_column);
        else if (!k.parts.empty())
            c = k.parts[0];
        t->key_column = c >= 0 ? &columns[pos[c]] : nullptr;
        break;
    }
    return t;
}

// ---- domain dumps ----

struct LetterType {
    // Compared with the first character of a domain's type line, case included: 'b' and 'B' are
    // both byte types, and the type line sets `adjust` to 1 for 'B' alone.
    char letter;
    uint8_t type;
    int16_t length;  // -1: from the C, L line
};

constexpr LetterType kLetters[] = {
    {'s', DD_TYPE_STRING, -1}, {'i', DD_TYPE_SHORT, 2},    {'l', DD_TYPE_LONG, 4},
    {'f', DD_TYPE_FLOAT, 4},   {'d', DD_TYPE_DOUBLE, 8},   {'t', DD_TYPE_DATE, 4},
    {'k', DD_TYPE_UTC, 4},     {'c', DD_TYPE_COMBINED, 0}, {'b', DD_TYPE_BYTE, 1},
    {'e', DD_TYPE_ENUM, 1},    {'p', DD_TYPE_SET, 4},      {'u', DD_TYPE_TEXTNUM, 4},
    {'v', DD_TYPE_V, 4},       {'m', DD_TYPE_MBSTRING, 4}, {'r', DD_TYPE_RAW, -1},
    {'B', DD_TYPE_BYTE, 1},
};

// A placeholder line is not needed here.
struct EntryDraft {
    std::string constant;
    std::vector<std::string> descriptions;  // one per language
    uint32_t value;
};

struct DomainDraft {
    // Value-initialized, so fields that the dump does not mention stay zero. Text pointers are
    // filled only in materialize(), from the strings below.
    dd_domain d{};
    std::string texts[5];    // legal, illegal, output format, input format, error
    std::string range_text;  // the text of a range that compiled
    // One character per language, taken from the type line after its letter. Its length fixes how
    // many descriptions a constant line must have.
    std::string languages;
    std::vector<EntryDraft> entries;
    bool has_entries = false;
};

// Parses one domain dump into drafts, in one pass over the lines. attribute() fills the newest
// draft and reads constant lines itself, complete() checks a draft when the next domain begins,
// and materialize() sorts the drafts and builds the records. The type line has to come before the
// constants, as it decides their value form and number of descriptions.
class DomainParser {
  public:
    DomainParser(const char *package, int mode) : package_(package), mode_(mode) {}
    dd_domain_dump *parse(const char *data, size_t size);

  private:
    bool fail(const char *format, ...) ZDB_PRINTF(2, 3);
    bool attribute(const Line &l, const std::vector<Line> &lines, size_t &i);
    bool constant_line(const Line &l, DomainDraft &dom);
    void complete(DomainDraft &dom);
    dd_domain_dump *materialize();

    std::string package_;
    int mode_;
    std::vector<DomainDraft> doms_;
};

bool DomainParser::fail(const char *format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    zdb_errno = DD_ERR_INCONSISTENT;
    Log_mesg(kSource, __LINE__, "DD", 0, "domain dump %s: %s", package_.c_str(), text);
    return false;
}

// One constant: column 1 not examined, three digits, then "~"-ended fields: the name and one
// description per language. "\~" and "\\" stand for "~" and "\"; a four-byte character is taken
// whole.
bool DomainParser::constant_line(const Line &l, DomainDraft &dom) {
    // The length is tested first, so the three digits can be read without running past the line.
    if (l.len < 4 || !std::isdigit(static_cast<unsigned char>(l.p[1])) ||
        !std::isdigit(static_cast<unsigned char>(l.p[2])) ||
        !std::isdigit(static_cast<unsigned char>(l.p[3])))
        return fail("invalid enumeration constant line");
    const int number = (l.p[1] - '0') * 100 + (l.p[2] - '0') * 10 + (l.p[3] - '0');
    EntryDraft e;
    if (dom.d.type == DD_TYPE_SET) {
        if (number < 1 || number > 32) return fail("set constant number %d out of range", number);
        // A set constant is stored as its bit: number 1 gives 1, number 3 gives 4, number 32 the
        // highest bit. An enumeration keeps the number itself.
        e.value = 1u << (number - 1);
    } else {
        e.value = static_cast<uint32_t>(number);
    }
    int at = 4;
    const size_t fields = 1 + dom.languages.size();
    for (size_t f = 0; f < fields; ++f) {
        std::string text;
        // Limits in bytes for the name and for a description. Longer text is cut without an error.
        const size_t limit = f == 0 ? 16 : 256;
        bool ended = false;
        bool full = false;
        while (at < l.len) {
            unsigned char c = static_cast<unsigned char>(l.p[at]);
            if (c == '~') {
                ++at;
                ended = true;
                break;
            }
            int width = 1;
            const char *from = l.p + at;
            if (c == '\\' && at + 1 < l.len && (l.p[at + 1] == '~' || l.p[at + 1] == '\\')) {
                from = l.p + at + 1;
                at += 2;
            } else if (c == 0x9B) {
                // The character would run past the end of the line, so copying its four bytes
                // would read foreign data.
                if (at + 4 > l.len) return fail("cut four-byte character in a constant line");
                width = 4;
                at += 4;
            } else {
                at += 1;
            }
            // Once a character does not fit, the rest of the field is read and dropped up to its
            // "~". Otherwise, with 14 bytes stored of 16, a four-byte character would be left out
            // and a narrower one after it still added.
            if (full || text.size() + width > limit) {
                full = true;
                continue;
            }
            text.append(from, width);
        }
        // Requiring the end mark guarantees one description per language, which materialize()
        // relies on when it indexes them. Only the name is trimmed; blanks in descriptions stay.
        if (!ended) return fail("enumeration constant field without its end");
        if (f == 0)
            e.constant = trim_right(text);
        else
            e.descriptions.push_back(text);
    }
    dom.entries.push_back(e);
    return true;
}

// Applies one attribute line to the newest domain; unknown tags are ignored. `i` is passed by
// reference because a constant list takes the lines after it: on return it stands on the last
// constant, and the caller's loop steps on from there.
bool DomainParser::attribute(const Line &l, const std::vector<Line> &lines, size_t &i) {
    DomainDraft &dom = doms_.back();
    dd_domain &d = dom.d;
    const char t0 = l.tag(0), t1 = l.tag(1), t2 = l.tag(2), t3 = l.tag(3);
    const std::string v = l.value();
    long num = 0;
    if (t0 == 'A') {
        d.adjust = v.empty() ? 0 : static_cast<uint8_t>(v[0]);
    } else if (t0 == 'B') {
        if (d.type != DD_TYPE_ENUM && d.type != DD_TYPE_SET)
            return fail("constants for a domain that is no enumeration or set");
        if (dom.has_entries) return fail("second constant list of a domain");
        if (!decimal_in(v, 0, UINT8_MAX, num))
            return fail("invalid constant count '%s'", v.c_str());
        // Checked before the loop so that reading the constants cannot go past the last line. With
        // 10 lines and the count on line index 6, at most 3 constants are possible.
        if (static_cast<size_t>(num) > lines.size() - i - 1)
            return fail("constant count %ld exceeds the lines of the dump", num);
        dom.has_entries = true;
        for (long k = 0; k < num; ++k)
            if (!constant_line(lines[++i], dom)) return false;
    } else if (t0 == 'C' && t1 == 'L') {
        if (!decimal_in(v, INT16_MIN, INT16_MAX, num))
            return fail("invalid length '%s'", v.c_str());
        d.length = static_cast<int16_t>(num);
        // A length below 1 is only a warning here. A table column that needs the length is refused
        // later by complete_column().
        if (num < 1)
            Log_mesg(kSource, __LINE__, "CLEN", LOG_WARNING,
                     "WARNING: invalid string len for %c%c%s (CLEN): %d",
                     d.package[0] != '\0' ? d.package[0] : ' ',
                     d.package[1] != '\0' ? d.package[1] : ' ', d.name, static_cast<int>(num));
    } else if (t0 == 'C' && t1 == 'O') {
        // Depends on the type known so far, so a conversion that precedes the type line is
        // ignored.
        if (d.type == DD_TYPE_STRING || d.type == DD_TYPE_MBSTRING)
            d.conversion = v.empty() ? '\0' : v[0];
    } else if (t0 == 'D' && t1 == 'I' && t2 == 'G') {
        if (t3 == 'A' || t3 == 'V') {
            if (!decimal_in(v, 0, UINT8_MAX, num)) return fail("invalid digits '%s'", v.c_str());
            (t3 == 'A' ? d.digits_after : d.digits_before) = static_cast<uint8_t>(num);
        }
    } else if (t0 == 'D' && t1 == 'I' && t2 == 'V') {
        if (d.type != DD_TYPE_ENUM && d.type != DD_TYPE_SET && d.type != DD_TYPE_STRING &&
            d.type != DD_TYPE_MBSTRING) {
            if (!decimal_in(v, INT32_MIN, INT32_MAX, num))
                return fail("invalid DIV '%s'", v.c_str());
            d.div_value = static_cast<int32_t>(num);
        }
    } else if (t0 == 'D' && t1 == 'M') {
        dom.texts[4] = v;
    } else if (t0 == 'I' && t1 == 'F') {
        dom.texts[3] = v;
    } else if (t0 == 'I' && t1 == 'L') {
        dom.texts[1] = v;
    } else if (t0 == 'L') {
        dom.texts[0] = v;
    } else if (t0 == 'N') {
        // The first two characters are the package and the rest is the name, the form in which the
        // domain is looked up.
        d.package[0] = v.size() > 0 ? v[0] : '\0';
        d.package[1] = v.size() > 1 ? v[1] : '\0';
        copy_text(d.name, sizeof d.name, trim_right(v.size() > 2 ? v.substr(2) : std::string()));
    } else if (t0 == 'O') {
        dom.texts[2] = v;
    } else if (t0 == 'P') {
        if (!decimal_in(v, INT16_MIN, INT16_MAX, num)) return fail("invalid P '%s'", v.c_str());
        d.char_length = static_cast<int16_t>(num);
    } else if (t0 == 'R' && t1 == 'A') {
        if (!v.empty()) {
            int error = 0;
            // A range that does not compile is logged, but the domain and the dump stay usable.
            // zdb_errno carries the code just for the log call and is then restored, so the caller
            // does not take it for a failed load. Only a compiled range keeps its text.
            d.range = dd_compile_range(v.c_str(), &error);
            dom.range_text = error == 0 ? v : std::string();
            if (error != 0) {
                int saved = zdb_errno;
                zdb_errno = DD_ERR_INCONSISTENT;
                Log_mesg(kSource, __LINE__, "Invalid range expression", 0,
                         "domain: %c%c%s, range expression: %s, error %d", d.package[0],
                         d.package[1], d.name, v.c_str(), error);
                zdb_errno = saved;
            }
        }
    } else if (t0 == 'R' && t1 == 'N') {
        if (!decimal_in(v, 0, UINT8_MAX, num)) return fail("invalid RN '%s'", v.c_str());
        d.rn_value = static_cast<uint8_t>(num);
    } else if (t0 == 'T') {
        // The constants were read with the languages of the earlier type line. Changing these
        // afterwards would let materialize() ask for descriptions that were not read.
        if (dom.has_entries) return fail("type line after the constants");
        const char letter = v.empty() ? '\0' : v[0];
        d.type = DD_TYPE_UNKNOWN;
        // For 's' and 'r' a length line may come before or after the type line, so a length
        // already read is kept. Other letters take the length from the table, and an unknown
        // letter ends with the unknown type and length 0.
        d.length = letter == 's' || letter == 'r' ? d.length : 0;
        for (const LetterType &lt : kLetters) {
            if (lt.letter != letter) continue;
            d.type = lt.type;
            if (lt.length >= 0) d.length = lt.length;
            break;
        }
        if (d.type == DD_TYPE_ENUM || d.type == DD_TYPE_SET) {
            // The type is one of these two only if a letter was found, so the value has at least
            // one character to skip.
            dom.languages = v.substr(1);
            d.enum_languages = nullptr;
        }
        if (d.type == DD_TYPE_BYTE) d.adjust = letter == 'B' ? 1 : 0;
    }
    return true;
}

void DomainParser::complete(DomainDraft &dom) {
    // Warns and changes nothing. The length must hold four bytes per character for level + 1: with
    // 10 characters at level 1, a length below 80 is reported.
    dd_domain &d = dom.d;
    if (d.type == DD_TYPE_MBSTRING && dd_mbstore_mode() == 2 &&
        d.length < d.char_length * (dd_mbstore_level() + 1) * 4)
        Log_mesg(kSource, __LINE__, "CLEN", LOG_WARNING,
                 "WARNING: invalid string len for %.2s%s (CLEN): %d", d.package, d.name, d.length);
}

// A line that is neither a domain line nor an attribute ends the parse, an empty line included.
// Attributes before the first domain are skipped, and a dump without domains gives a record with
// count 0.
dd_domain_dump *DomainParser::parse(const char *data, size_t size) {
    std::vector<Line> lines;
    if (!split_lines(data, size, lines)) {
        fail("line longer than %d characters", DD_LINE_MAX);
        return nullptr;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line &l = lines[i];
        if (l.letter() == 'D') {
            if (!doms_.empty()) complete(doms_.back());
            // The count is stored in 16 bits.
            if (doms_.size() >= UINT16_MAX) {
                fail("too many domains");
                return nullptr;
            }
            doms_.emplace_back();
        } else if (l.attribute()) {
            if (doms_.empty()) continue;
            if (!attribute(l, lines, i)) return nullptr;
        } else {
            break;
        }
    }
    if (!doms_.empty()) complete(doms_.back());
    return materialize();
}

dd_domain_dump *DomainParser::materialize() {
    auto *dump = static_cast<dd_domain_dump *>(dd_alloc(sizeof(dd_domain_dump)));
    auto *domains = alloc_array<dd_domain>(doms_.size());
    if (dump == nullptr || domains == nullptr) {
        zdb_errno = 501;
        return nullptr;
    }
    // Sorted by name without the package; the stable sort keeps domains of equal name in dump
    // order.
    std::stable_sort(doms_.begin(), doms_.end(), [](const DomainDraft &a, const DomainDraft &b) {
        return std::strcmp(a.d.name, b.d.name) < 0;
    });
    for (size_t k = 0; k < doms_.size(); ++k) {
        DomainDraft &dom = doms_[k];
        dd_domain &d = domains[k];
        d = dom.d;
        bool all_empty = true;
        size_t total = 0;
        for (const std::string &s : dom.texts) {
            all_empty = all_empty && s.empty();
            total += s.size() + 1;
        }
        if (all_empty) {
            d.texts = dd_empty_domain_texts();
        } else {
            std::string packed;
            packed.reserve(total);
            // The five texts are stored one after another with their terminators, so a reader
            // finds the next one behind the terminator of the last. "ab", three empty texts and
            // "x" take 3 + 1 + 1 + 1 + 2 = 8 bytes. Empty ones must keep their byte, or the later
            // texts would shift.
            for (const std::string &s : dom.texts) packed.append(s.c_str(), s.size() + 1);
            d.texts = dd_pool_text(packed.data(), packed.size());
            if (d.texts == nullptr) {
                zdb_errno = 501;
                return nullptr;
            }
        }
        if (d.range != nullptr && !dom.range_text.empty()) {
            const char *range = dd_pool_text(dom.range_text.data(), dom.range_text.size());
            // Registered with the address of the final record, not of the draft, which disappears
            // with the parser.
            if (range == nullptr || dd_keep_range_text(&d, range) != 0) {
                zdb_errno = 501;
                return nullptr;
            }
        }
        if (d.type != DD_TYPE_ENUM && d.type != DD_TYPE_SET) continue;
        // One language record per language character, in the order of the type line.
        // A description that repeats the first language's text shares that text.
        dd_enum_language *head = nullptr, **tail = &head;
        // Entries of the first language. It stays null during the first round, so that round
        // stores its own texts and later ones can point to them.
        const dd_enum_entry *first = nullptr;
        for (size_t lang = 0; lang < dom.languages.size(); ++lang) {
            auto *el = static_cast<dd_enum_language *>(dd_alloc(sizeof(dd_enum_language)));
            auto *entries = alloc_array<dd_enum_entry>(dom.entries.size());
            if (el == nullptr || entries == nullptr) {
                zdb_errno = 501;
                return nullptr;
            }
            size_t longest = 0;
            for (size_t e = 0; e < dom.entries.size(); ++e) {
                const EntryDraft &ed = dom.entries[e];
                const std::string &text = ed.descriptions[lang];
                entries[e].constant = dd_pool_text(ed.constant.data(), ed.constant.size());
                entries[e].description = first != nullptr && text == ed.descriptions[0]
                                             ? first[e].description
                                             : dd_pool_text(text.data(), text.size());
                entries[e].value = ed.value;
                if (entries[e].constant == nullptr || entries[e].description == nullptr) {
                    zdb_errno = 501;
                    return nullptr;
                }
                longest = std::max(longest, text.size());
            }
            if (first == nullptr) first = entries;
            el->entries = entries;
            // The count line limits the constants to 255, so the cast keeps the value. A
            // description may have 256 bytes, which is why the longest length is capped at 255
            // next.
            el->entry_count = static_cast<uint8_t>(dom.entries.size());
            el->max_text_length = static_cast<uint8_t>(std::min<size_t>(longest, UINT8_MAX));
            el->language = dom.languages[lang];
            *tail = el;
            // Points to the next field of the record just added, so the list keeps the order of
            // the language characters without being searched for its end.
            tail = &el->next;
        }
        d.enum_languages = head;
    }
    copy_text(dump->package, sizeof dump->package, package_);
    dump->domains = domains;
    dump->domain_count = static_cast<uint16_t>(doms_.size());
    dump->mode_flags = static_cast<uint8_t>(mode_ & (DD_MODE_NEW | DD_MODE_NORMAL));
    return dump;
}

}  // namespace

extern "C" {

// Packs a mode text into flag bits by position: the first character gives the low bits, the second
// the update rule, the third the delete rule, and the fourth and fifth one bit each. "0rc01" gives
// 1, update rule 1, delete rule 2, DD_REF_CHAR4_ZERO and DD_REF_COMPANY.
uint16_t dd_reference_flags(const char *mode) {
    const size_t len = std::strlen(mode);
    uint16_t flags = 0;
    if (len == 0) return 3;  // like any character other than "0" and "1"
    flags = mode[0] == '0' ? 1 : mode[0] == '1' ? 2 : 3;
    // A single character leaves both rules 0, whereas from two characters on both are set: "1c"
    // gives 2, update rule 2 and, for the absent third character, delete rule 5.
    if (len < 2) return flags;
    auto rule = [](char c) -> uint16_t {
        switch (c) {
            case 'r':
                return 1;
            case 'c':
                return 2;
            case 'n':
                return 3;
            case 't':
                return 4;
            default:
                return 5;
        }
    };
    flags |= static_cast<uint16_t>(rule(mode[1]) << DD_REF_UPDATE_SHIFT);
    flags |= static_cast<uint16_t>(rule(len > 2 ? mode[2] : '\0') << DD_REF_DELETE_SHIFT);
    if (len > 3 && mode[3] == '0') flags |= DD_REF_CHAR4_ZERO;
    if (len > 4 && mode[4] == '1') flags |= DD_REF_COMPANY;
    return flags;
}

dd_table *dd_parse_table_dump(const char *table_name, const char *data, size_t size, int mode_bits,
                              int require_new_content, int *new_content) {
    // Cleared first, so the caller reads 0 whenever no table is returned.
    if (new_content != nullptr) *new_content = 0;
    TableParser parser(table_name, mode_bits, require_new_content != 0);
    return parser.parse(data, size, new_content);
}

dd_domain_dump *dd_parse_domain_dump(const char *package, const char *data, size_t size,
                                     int mode_bits) {
    // A new parser for each call, so nothing carries over from one dump to the next.
    DomainParser parser(package, mode_bits);
    return parser.parse(data, size);
}

}  // extern "C"
