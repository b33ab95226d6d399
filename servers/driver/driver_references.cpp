#include "servers/driver/driver_references.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "servers/driver/driver_codes.h"
#include "zdb_date.h"
#include "zdb_numbers.h"

namespace driver {

namespace {

// Row flag: inactive references count too.
constexpr uint32_t kInactiveToo = 0x10000;
// Reference flags: inactive; company-dependent (the parent is read at the writer's physical
// company); the check mode (3 never checks nor counts, 2 only filled values).
constexpr uint16_t kRefInactive = 0x100, kRefCompanyDependent = 0x1000, kRefCheckMask = 0x3;
constexpr uint16_t kCheckFilled = 2, kCheckNever = 3;
constexpr uint16_t kRuleRestricted = 1, kRuleCascade = 2, kRuleNullify = 3, kRuleChecked = 4;
// Detail codes of reference failures and their messages.
constexpr int32_t kStillReferenced = DRV_DETAIL_REFERENCED, kNoParent = DRV_DETAIL_NO_PARENT,
                  kCounterFailed = DRV_DETAIL_COUNTER;
// A referenced table without key 1, or a reference between columns of different sizes (the
// library's code for a state it cannot work in).
constexpr int32_t kNoKeyOne = 215;
// Cascades reach at most this many rows deep; a deeper one fails with the code of a request the
// driver does not serve.
constexpr unsigned kDepthMax = 2000;
constexpr int32_t kTooDeep = DRV_REPLY_NOT_SERVED;

uint16_t update_rule(uint16_t flags) {
    return (flags >> 2) & 7;
}
uint16_t delete_rule(uint16_t flags) {
    return (flags >> 5) & 7;
}
bool counted(uint16_t flags) {
    return delete_rule(flags) == kRuleRestricted || update_rule(flags) == kRuleRestricted;
}
uint16_t check_mode(uint16_t flags) {
    return flags & kRefCheckMask;
}

std::string table_part(const std::string &text) {
    return text.substr(0, text.find('.'));
}
std::string column_part(const std::string &text) {
    const size_t point = text.find('.');
    return point == std::string::npos ? text : text.substr(point + 1);
}
bool same_name(const std::string &a, const std::string &b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Copies the values of `from` in row `a` into the slots `to` of row `b`, slot by slot; false when
// the two columns are not laid out alike.
bool copy_values(const std::vector<const Slot *> &from, const unsigned char *a,
                 const std::vector<const Slot *> &to, unsigned char *b) {
    if (from.size() != to.size()) return false;
    for (size_t i = 0; i < from.size(); ++i) {
        if (from[i]->size != to[i]->size) return false;
        std::memcpy(b + to[i]->offset, a + from[i]->offset, from[i]->size);
    }
    return true;
}

bool is_text(const Slot *s) {
    return s->type == kStr || s->type == kVstr;
}

// The null value of each slot: blanks for texts, zeros for everything else.
void nullify(const std::vector<const Slot *> &slots, unsigned char *row) {
    for (const Slot *s : slots) std::memset(row + s->offset, is_text(s) ? ' ' : 0, s->size);
}

// Whether a number element is 0.
bool zero_number(const Slot *s, const unsigned char *p) {
    if (s->type == kFlt) return float_out(p) == 0.0;
    if (s->type == kDbl) return double_out(p) == 0.0;
    for (unsigned b = 0; b < s->size; ++b)
        if (p[b] != 0) return false;
    return true;
}

// Whether every column of a referencing value is filled (check mode 2), as the client decides it:
// a number column's first element is not 0; a text column is not all blanks, a raw one not all
// zeros, over all its elements.
bool filled(const std::vector<const Slot *> &slots, const unsigned char *row) {
    for (size_t i = 0; i < slots.size();) {
        const Slot *s = slots[i];
        const bool bytes = is_text(s) || s->type == kRaw || s->type == kVraw;
        bool empty = bytes || zero_number(s, row + s->offset);
        const unsigned char blank = is_text(s) ? ' ' : 0;
        // The column's elements: the first and those after it.
        do {
            const unsigned char *p = row + slots[i]->offset;
            for (unsigned b = 0; bytes && b < slots[i]->size && empty; ++b) empty = p[b] == blank;
            ++i;
        } while (i < slots.size() && slots[i]->element != 0);
        if (empty) return false;
    }
    return true;
}

int32_t be32(const unsigned char *p) {
    return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                (uint32_t{p[2]} << 8) | p[3]);
}

// The text of a column's values as the client's reference messages write them: "%d " for
// integers, "%f " for floating values, "'text' " for texts, "MMDDYYYY " for dates, upper-case
// hexadecimal digits for raw bytes.
std::string value_text(const std::vector<const Slot *> &slots, const unsigned char *row) {
    std::string out;
    char buffer[64];
    for (const Slot *slot : slots) {
        const Slot &s = *slot;
        const unsigned char *p = row + s.offset;
        switch (s.column_type) {
            case 1:
            case 11:
                std::snprintf(buffer, sizeof buffer, "%d ", p[0]);
                break;
            case 2:
                std::snprintf(buffer, sizeof buffer, "%d ",
                              static_cast<int16_t>((p[0] << 8) | p[1]));
                break;
            case 4:
                std::snprintf(buffer, sizeof buffer, "%f ", float_out(p));
                break;
            case 5:
                std::snprintf(buffer, sizeof buffer, "%f ", double_out(p));
                break;
            case 6:
            case 14:
                out += '\'';
                out.append(reinterpret_cast<const char *>(p), s.size);
                out += "' ";
                continue;
            case 7: {
                int year = 0, month = 0, day = 0;
                if (num_to_date(be32(p), &year, &month, &day) == 0 && year > 0)
                    std::snprintf(buffer, sizeof buffer, "%02d%02d%04d ", month, day, year);
                else
                    std::snprintf(buffer, sizeof buffer, "%8s ", "");
                break;
            }
            case 15: {
                static const char kHex[] = "0123456789ABCDEF";
                for (unsigned b = 0; b < s.size; ++b) {
                    out += kHex[p[b] >> 4];
                    out += kHex[p[b] & 0xf];
                }
                continue;
            }
            case 13:
                continue;
            default:
                std::snprintf(buffer, sizeof buffer, "%d ", be32(p));
                break;
        }
        out += buffer;
    }
    return out;
}

// "<from>-><to> [<values>]": the reference and the values of its referencing column in `row`, as
// the messages of its failures name them.
std::string reference_text(const DdReference &r, const std::vector<const Slot *> &from,
                           const unsigned char *row) {
    return r.from + "->" + r.to + " [" + value_text(from, row) + "]";
}

int failed(UpdateDetail *detail, int32_t code, const std::string &text) {
    detail->code = code;
    detail->text = text;
    detail->message = true;
    return DRV_REPLY_UPDATE_FAILED;
}

// The failure of a reference whose referencing column `from` and referenced column `to` are not
// laid out alike: 215 "Columns of different sizes: <from> (n bytes) -> <to> (m bytes)".
int sizes_differ(UpdateDetail *detail, const std::string &from_name,
                 const std::vector<const Slot *> &from, const std::string &to_name,
                 const std::vector<const Slot *> &to) {
    const auto bytes = [](const std::vector<const Slot *> &slots) {
        size_t n = 0;
        for (const Slot *s : slots) n += s->size;
        return std::to_string(n);
    };
    return failed(detail, kNoKeyOne,
                  "Columns of different sizes: " + from_name + " (" + bytes(from) + " bytes) -> " +
                      to_name + " (" + bytes(to) + " bytes)");
}

int not_served(std::string *problem, const std::string &why) {
    *problem = why;
    return DRV_REPLY_NOT_SERVED;
}

// One row deeper in a cascade while the object lives.
class Deeper {
  public:
    explicit Deeper(unsigned &depth) : depth_(depth) { ++depth_; }
    ~Deeper() { --depth_; }
    Deeper(const Deeper &) = delete;
    Deeper &operator=(const Deeper &) = delete;

  private:
    unsigned &depth_;
};

}  // namespace

bool passes(const UpdateDetail &detail, uint32_t pass) {
    const uint32_t bit = detail.code == DRV_DETAIL_DUPLICATE ? 0x10
                         : detail.code == DRV_DETAIL_NO_ROW  ? 0x4
                         : detail.code == DRV_DETAIL_CHANGED ? 0x40
                                                             : 0;
    return (pass & bit) != 0;
}

bool same_values(const std::vector<const Slot *> &slots, const unsigned char *a,
                 const unsigned char *b) {
    for (const Slot *s : slots)
        if (std::memcmp(a + s->offset, b + s->offset, s->size) != 0) return false;
    return true;
}

// One table of the work: the table written, and the reference being processed through it (the
// `from` text of a child's reference, "" at the entry's own table).
struct ReferenceWork::Level {
    ReferenceTarget target;
    std::string progress;
    unsigned scope;
};

bool ReferenceWork::passed(int reply, UpdateDetail *detail) const {
    if (reply != DRV_REPLY_UPDATE_FAILED || depth_ > 1 || !passes(*detail, pass_)) return false;
    *detail = UpdateDetail{};
    return true;
}

bool ReferenceWork::active(uint16_t reference_flags) const {
    return !(reference_flags & kRefInactive) || (flags_ & kInactiveToo);
}

bool ReferenceWork::has_delete_work(const DdTable &t, unsigned scope) const {
    if (scope & kParentWork)
        for (const DdReference &r : t.references)
            if (active(r.flags) && check_mode(r.flags) != kCheckNever && counted(r.flags))
                return true;
    for (const DdReference &a : t.actions) {
        const uint16_t rule = delete_rule(a.flags);
        if (!active(a.flags)) continue;
        if ((scope & kChildWork) && (rule == kRuleCascade || rule == kRuleNullify)) return true;
        if ((scope & kChildChecks) && rule == kRuleChecked) return true;
    }
    return false;
}

// The parent row of reference r for the values of the referencing column `from` in `values`: the
// parent table (at the writer's logical company, or its physical one for a company-dependent
// reference) and a row of its key 1 holding them. A parent table without key 1 fails with 215, one
// not kept at that company with 506, each naming the reference and the values.
int ReferenceWork::parent_of(const Level &at, const DdReference &r, ReferenceTarget *parent,
                             std::vector<unsigned char> *row, const unsigned char *values,
                             const std::vector<const Slot *> &from, UpdateDetail *detail,
                             std::string *problem) {
    const uint16_t company =
        (r.flags & kRefCompanyDependent) ? at.target.physical : at.target.logical;
    const std::string name = table_part(r.to);
    int reply = DRV_REPLY_OK;
    const DdTable *dictionary = tables_.dictionary(name, company, &reply, problem);
    if (dictionary == nullptr) return reply;
    bool key_one = false;
    for (const DdKey &k : dictionary->keys)
        key_one = key_one || (k.number == 1 && !k.parts.empty());
    if (!key_one)
        return failed(detail, kNoKeyOne,
                      "Key description failed: " + reference_text(r, from, values));
    parent->logical = company;
    parent->table = tables_.table(name, company, &parent->physical, &reply, problem);
    if (parent->table == nullptr)
        return reply == DRV_REPLY_NO_TABLE
                   ? failed(detail, DRV_REPLY_NO_TABLE, reference_text(r, from, values))
                   : reply;
    *row = parent->table->empty_row();
    if (!copy_values(from, values, parent->table->key_slots(), row->data()))
        return sizes_differ(detail, r.from, from, r.to, parent->table->key_slots());
    return DRV_REPLY_OK;
}

// Whether the table's own reference r is followed for `row`: active, not the reference being
// processed, checked (check mode), its value changed from `other` when that is given, and filled
// under check mode 2. 1 with the referencing column's slots in *from, 0 when it is left alone, -1
// with *problem for a column the table does not have.
int ReferenceWork::followed(const Level &at, const DdReference &r, const unsigned char *row,
                            const unsigned char *other, std::vector<const Slot *> *from,
                            std::string *problem) const {
    ReferencedTable &t = *at.target.table;
    if (!active(r.flags) || same_name(r.from, at.progress) || check_mode(r.flags) == kCheckNever)
        return 0;
    *from = t.column_slots(column_part(r.from));
    if (from->empty()) {
        *problem = "no column " + r.from;
        return -1;
    }
    if (other != nullptr && same_values(*from, row, other)) return 0;
    return check_mode(r.flags) != kCheckFilled || filled(*from, row) ? 1 : 0;
}

int ReferenceWork::check_parents(const Level &at, const unsigned char *after,
                                 const unsigned char *before, UpdateDetail *detail,
                                 std::string *problem) {
    bool missing = false;  // a dictionary is wanted: the others still wanted are noted too
    for (const DdReference &r : at.target.table->dictionary().references) {
        std::vector<const Slot *> from;
        const int follow = followed(at, r, after, before, &from, problem);
        if (follow < 0) return DRV_REPLY_NOT_SERVED;
        if (follow == 0) continue;
        ReferenceTarget parent{};
        std::vector<unsigned char> row;
        const int reply = parent_of(at, r, &parent, &row, after, from, detail, problem);
        if (reply == DRV_REPLY_NO_DD) missing = true;
        if (reply == DRV_REPLY_NO_DD || missing) continue;
        if (reply != DRV_REPLY_OK) return reply;
        const int found = parent.table->key_exists(row.data(), problem);
        if (found < 0) return DRV_REPLY_STORE;
        if (found == 0)
            return failed(detail, kNoParent,
                          "Reference does not exist: " + reference_text(r, from, after));
    }
    return missing ? DRV_REPLY_NO_DD : DRV_REPLY_OK;
}

// Moves the counters of the parents of `row` by delta (restricted rules only); with `other`, only
// for references whose value differs there.
int ReferenceWork::count_parents(const Level &at, const unsigned char *row, int delta,
                                 const unsigned char *other, UpdateDetail *detail,
                                 std::string *problem) {
    bool missing = false;  // as in check_parents
    for (const DdReference &r : at.target.table->dictionary().references) {
        if (!counted(r.flags)) continue;
        std::vector<const Slot *> from;
        const int follow = followed(at, r, row, other, &from, problem);
        if (follow < 0) return DRV_REPLY_NOT_SERVED;
        if (follow == 0) continue;
        ReferenceTarget parent{};
        std::vector<unsigned char> key;
        int reply = parent_of(at, r, &parent, &key, row, from, detail, problem);
        if (reply == DRV_REPLY_UPDATE_FAILED && delta < 0 && detail->code == DRV_REPLY_NO_TABLE) {
            *detail = UpdateDetail{};  // a parent table not kept takes no decrease
            continue;
        }
        if (reply == DRV_REPLY_NO_DD) missing = true;
        if (reply == DRV_REPLY_NO_DD || missing) continue;
        if (reply != DRV_REPLY_OK) return reply;
        // A parent that keeps no counter of the rule counts nothing (its row was checked).
        if (!parent.table->put_counters(key.data(),
                                        delete_rule(r.flags) == kRuleRestricted ? delta : 0,
                                        update_rule(r.flags) == kRuleRestricted ? delta : 0))
            continue;
        reply = parent.table->change_counters(key.data(), detail, problem);
        if (reply != DRV_REPLY_UPDATE_FAILED) {
            if (reply != DRV_REPLY_OK) return reply;
            tables_.wrote(parent);
            continue;
        }
        if (detail->code == DRV_DETAIL_NO_ROW && delta < 0) {
            *detail = UpdateDetail{};
            continue;
        }
        const std::string text = reference_text(r, from, row);
        if (detail->code == DRV_DETAIL_NO_ROW)
            return failed(detail, kNoParent, "Reference does not exist: " + text);
        return failed(
            detail, detail->code,
            detail->code == kCounterFailed ? "Error in update reference counter " + text : text);
    }
    return missing ? DRV_REPLY_NO_DD : DRV_REPLY_OK;
}

// The child table of action reference a at the company the parent's physical company maps to
// there, with the child's own reference record: DRV_REPLY_OK with *down, DRV_REPLY_NO_TABLE when
// the child table is not kept at that company (nothing to do), else the failure.
int ReferenceWork::child_of(const Level &at, const DdReference &a, Level *down,
                            const DdReference **reference, std::string *problem) {
    const std::string name = table_part(a.from);
    uint16_t company = at.target.physical;
    int reply = DRV_REPLY_OK;
    ReferencedTable *child = tables_.table(name, at.target.physical, &company, &reply, problem);
    if (child == nullptr && reply != DRV_REPLY_NO_TABLE) return reply;
    uint16_t physical = company;
    child = tables_.table(name, company, &physical, &reply, problem);
    if (child == nullptr) return reply;
    *down = Level{{child, company, physical}, a.from, kParentWork | kChildChecks | kChildWork};
    for (const DdReference &c : child->dictionary().references)
        if (same_name(c.from, a.from)) *reference = &c;
    if (*reference == nullptr)
        return not_served(problem, "the dictionary of " + name + " lacks the reference " + a.from);
    return DRV_REPLY_OK;
}

// The children of the row `before` of a delete (after null) or a key change: with `checks` the
// rule-4 children refuse it; otherwise cascades and nullifies run on the children's rows.
int ReferenceWork::visit_children(const Level &at, const unsigned char *before,
                                  const unsigned char *after, bool key_change, bool checks,
                                  UpdateDetail *detail, std::string *problem) {
    ReferencedTable &t = *at.target.table;
    const bool deleting = !key_change;
    int64_t nullified = 0;
    bool missing = false;  // as in check_parents
    for (const DdReference &a : t.dictionary().actions) {
        if (!active(a.flags) || same_name(a.from, at.progress)) continue;
        const uint16_t rule = deleting ? delete_rule(a.flags) : update_rule(a.flags);
        if (checks ? rule != kRuleChecked : rule != kRuleCascade && rule != kRuleNullify) continue;
        Level down{};
        const DdReference *r = nullptr;
        int reply = child_of(at, a, &down, &r, problem);
        if (reply == DRV_REPLY_NO_DD) missing = true;
        if (reply == DRV_REPLY_NO_TABLE || reply == DRV_REPLY_NO_DD || missing) continue;
        if (reply != DRV_REPLY_OK) return reply;
        ReferencedTable &child = *down.target.table;
        // The child rows whose referencing column holds the parent column's old values.
        const std::vector<const Slot *> from = child.column_slots(column_part(a.from));
        const std::vector<const Slot *> to = t.column_slots(column_part(r->to));
        std::vector<unsigned char> probe = child.empty_row();
        if (from.empty()) return not_served(problem, "no column " + a.from);
        if (!copy_values(to, before, from, probe.data()))
            return sizes_differ(detail, a.from, from, r->to, to);
        std::vector<unsigned char> rows;
        reply = child.rows_where(from, probe.data(), checks ? 1 : SIZE_MAX, &rows, problem);
        if (reply != DRV_REPLY_OK) return reply;
        if (checks) {
            if (rows.empty()) continue;
            return failed(detail, kStillReferenced,
                          "There are still references for this table (" + a.from + "->" + r->to +
                              " ; " + value_text(from, probe.data()) + ")");
        }
        const size_t size = child.row_size();
        if (!rows.empty() && depth_ >= kDepthMax)
            return failed(detail, kTooDeep,
                          "Cascade deeper than " + std::to_string(kDepthMax) + " rows: " + a.from +
                              "->" + r->to);
        std::vector<unsigned char> changed(size);
        for (size_t at_row = 0; at_row + size <= rows.size(); at_row += size) {
            const unsigned char *image = rows.data() + at_row;
            if (deleting && rule == kRuleCascade) {
                reply = erase_at(down, image, detail, problem);
            } else {
                std::memcpy(changed.data(), image, size);
                if (rule == kRuleCascade)
                    copy_values(to, after, from, changed.data());
                else
                    nullify(from, changed.data());
                reply = update_at(down, changed.data(), image, detail, problem);
            }
            if (reply != DRV_REPLY_OK) return reply;
        }
        // Children nullified on a key change no longer count on the parent's delete counter
        // under a restricted delete rule.
        if (key_change && rule == kRuleNullify && delete_rule(a.flags) == kRuleRestricted &&
            check_mode(r->flags) != kCheckNever &&
            (check_mode(r->flags) != kCheckFilled || filled(t.key_slots(), before)))
            nullified += static_cast<int64_t>(rows.size() / size);
    }
    if (missing) return DRV_REPLY_NO_DD;
    if (nullified == 0) return DRV_REPLY_OK;
    std::vector<unsigned char> key(after, after + t.row_size());
    if (nullified > INT32_MAX / 2)
        return failed(detail, kCounterFailed,
                      "Error in update reference counter " + t.dictionary().name + ".refcntd");
    // A table without the counter has nothing to correct.
    if (!t.put_counters(key.data(), static_cast<int32_t>(-nullified), 0)) return DRV_REPLY_OK;
    UpdateDetail why;
    const int reply = t.change_counters(key.data(), &why, problem);
    if (reply == DRV_REPLY_UPDATE_FAILED)
        return failed(detail, kCounterFailed,
                      "Error in update reference counter " + t.dictionary().name +
                          ".refcntd (error " + std::to_string(why.code) + ")");
    if (reply == DRV_REPLY_OK && depth_ > 1) tables_.wrote(at.target);
    return reply;
}

int ReferenceWork::erase_at(const Level &at, const unsigned char *before, UpdateDetail *detail,
                            std::string *problem) {
    const Deeper deeper(depth_);
    int reply = DRV_REPLY_OK;
    if (at.scope & kChildChecks) {
        reply = visit_children(at, before, nullptr, false, true, detail, problem);
        if (reply != DRV_REPLY_OK) return reply;
    }
    reply = at.target.table->erase(before, detail, problem);
    if (passed(reply, detail)) return DRV_REPLY_OK;
    if (reply != DRV_REPLY_OK) return reply;
    if (depth_ > 1) tables_.wrote(at.target);
    if (at.scope & kParentWork) {
        reply = count_parents(at, before, -1, nullptr, detail, problem);
        if (reply != DRV_REPLY_OK) return reply;
    }
    if (at.scope & kChildWork)
        return visit_children(at, before, nullptr, false, false, detail, problem);
    return DRV_REPLY_OK;
}

int ReferenceWork::update_at(const Level &at, const unsigned char *after,
                             const unsigned char *before, UpdateDetail *detail,
                             std::string *problem) {
    const Deeper deeper(depth_);
    ReferencedTable &t = *at.target.table;
    const bool key_change = !same_values(t.key_slots(), after, before);
    int reply = DRV_REPLY_OK;
    if (at.scope & kParentWork) {
        reply = check_parents(at, after, before, detail, problem);
        if (reply != DRV_REPLY_OK) return reply;
    }
    if (key_change && (at.scope & kChildChecks)) {
        reply = visit_children(at, before, after, true, true, detail, problem);
        if (reply != DRV_REPLY_OK) return reply;
    }
    reply = t.update(after, before, detail, problem);
    if (passed(reply, detail)) return DRV_REPLY_OK;
    if (reply != DRV_REPLY_OK) return reply;
    if (depth_ > 1) tables_.wrote(at.target);
    if (at.scope & kParentWork) {
        reply = count_parents(at, before, -1, after, detail, problem);
        if (reply == DRV_REPLY_OK) reply = count_parents(at, after, 1, before, detail, problem);
        if (reply != DRV_REPLY_OK) return reply;
    }
    if (key_change && (at.scope & kChildWork))
        return visit_children(at, before, after, true, false, detail, problem);
    return DRV_REPLY_OK;
}

int ReferenceWork::insert(const ReferenceTarget &t, const unsigned char *row, unsigned scope,
                          UpdateDetail *detail, std::string *problem) {
    const Level at{t, "", scope};
    int reply = DRV_REPLY_OK;
    if (scope & kParentWork) {
        reply = check_parents(at, row, nullptr, detail, problem);
        if (reply != DRV_REPLY_OK) return reply;
    }
    reply = t.table->insert(row, detail, problem);
    if (passed(reply, detail)) return DRV_REPLY_OK;
    if (reply != DRV_REPLY_OK || !(scope & kParentWork)) return reply;
    return count_parents(at, row, 1, nullptr, detail, problem);
}

int ReferenceWork::erase(const ReferenceTarget &t, const unsigned char *before, unsigned scope,
                         UpdateDetail *detail, std::string *problem) {
    return erase_at(Level{t, "", scope}, before, detail, problem);
}

int ReferenceWork::update(const ReferenceTarget &t, const unsigned char *after,
                          const unsigned char *before, unsigned scope, UpdateDetail *detail,
                          std::string *problem) {
    return update_at(Level{t, "", scope}, after, before, detail, problem);
}

int ReferenceWork::erase_all(const ReferenceTarget &t, unsigned scope, UpdateDetail *detail,
                             std::string *problem) {
    if (!has_delete_work(t.table->dictionary(), scope)) return DRV_REPLY_OK;
    std::vector<unsigned char> image(t.table->row_size());
    int64_t position = 0;
    const uint32_t pass = std::exchange(pass_, 0);  // every row is there: nothing passes
    int reply = DRV_REPLY_OK;
    for (;;) {
        const int got = t.table->row_after(&position, image.data(), problem);
        if (got <= 0) {
            if (got < 0) reply = DRV_REPLY_STORE;
            break;
        }
        reply = erase_at(Level{t, "", scope}, image.data(), detail, problem);
        if (reply != DRV_REPLY_OK) break;
    }
    pass_ = pass;
    return reply;
}

}  // namespace driver
