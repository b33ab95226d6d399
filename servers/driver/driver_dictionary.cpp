#include "servers/driver/driver_dictionary.h"

#include <cstdio>

#include "servers/driver/driver_column_types.h"

namespace driver {

namespace {

constexpr size_t kNameMax = 17;  // a full column name "table.column"

// The longest row image a reply can carry (its length is a 16-bit number).
constexpr uint32_t kRowMax = 65535;

bool read_indices(Wire &w, std::vector<uint16_t> *out) {
    uint16_t n = 0;
    if (!w.get_u16(&n)) return false;
    out->resize(n);
    for (uint16_t &i : *out)
        if (!w.get_u16(&i)) return false;
    return true;
}

std::string join(const std::vector<uint16_t> &v, char separator) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += separator;
        out += std::to_string(v[i]);
    }
    return out;
}

}  // namespace

bool read_dd_info(Wire &w, uint32_t *session, DdTable *t) {
    char name[9];
    uint16_t columns = 0, combined = 0, keys = 0, words = 0, actions = 0, references = 0;
    if (!w.get_u32(session) || !w.read(name, sizeof name)) return false;
    if (name[8] != '\0') return w.refuse("table name not terminated");
    t->name = name;
    if (!w.get_u16(&columns) || !w.get_u16(&combined) || !w.get_u16(&keys) || !w.get_u16(&words) ||
        !w.get_u16(&t->company) || !w.get_u16(&actions) || !w.get_u16(&references) ||
        !w.get_u16(&t->reference_flags))
        return false;
    t->columns.resize(columns);
    for (DdColumn &c : t->columns) {
        if (!w.get_str(&c.name, kNameMax) || !w.get_u16(&c.size) || !w.get_u16(&c.offset) ||
            !w.get_u8(&c.type) || !w.get_u16(&c.flags) || !w.get_u8(&c.depth) ||
            !w.get_u8(&c.digits_before) || !w.get_u8(&c.digits_after))
            return false;
    }
    t->combined.resize(combined);
    for (DdCombined &c : t->combined)
        if (!w.get_str(&c.name, kNameMax) || !read_indices(w, &c.leaves)) return false;
    t->keys.resize(keys);
    for (DdKey &k : t->keys) {
        if (!w.get_u8(&k.number) || !w.get_u8(&k.duplicates) || !w.get_u8(&k.active) ||
            !read_indices(w, &k.parts))
            return false;
    }
    t->groups.resize(words);
    for (uint16_t &g : t->groups)
        if (!w.get_u16(&g)) return false;
    t->actions.resize(actions);
    for (DdReference &r : t->actions)
        if (!w.get_str(&r.from, kNameMax) || !w.get_u16(&r.flags)) return false;
    t->references.resize(references);
    for (DdReference &r : t->references) {
        if (!w.get_str(&r.from, kNameMax) || !w.get_str(&r.to, kNameMax) || !w.get_u16(&r.flags))
            return false;
    }
    return true;
}

std::string check_dd(const DdTable &t) {
    const size_t n = t.columns.size();
    for (const DdColumn &c : t.columns) {
        const unsigned depth = c.depth > 1 ? c.depth : 1;
        const int width = dict_type_info(c.type).width;
        if (width < 0)
            return "column " + c.name + " has type " + std::to_string(c.type) +
                   ", which no stored column has";
        if (c.size == 0 || c.size % depth != 0)
            return "column " + c.name + " has " + std::to_string(c.size) +
                   " bytes, which are not " + std::to_string(depth) + " elements";
        if (width > 0 && c.size / depth != static_cast<unsigned>(width))
            return "column " + c.name + " of type " + std::to_string(c.type) + " has elements of " +
                   std::to_string(c.size / depth) + " bytes, not " + std::to_string(width);
        if (uint32_t{c.offset} + c.size > kRowMax)
            return "column " + c.name + " ends past byte " + std::to_string(kRowMax) +
                   " of the row";
    }
    auto bad = [n](const std::vector<uint16_t> &v) {
        for (uint16_t i : v)
            if (i >= n) return true;
        return false;
    };
    for (const DdCombined &c : t.combined)
        if (bad(c.leaves))
            return "combined column " + c.name + " names a column beyond the columns";
    for (const DdKey &k : t.keys)
        if (bad(k.parts))
            return "key " + std::to_string(k.number) + " names a column beyond the columns";
    if (!t.groups.empty()) {
        size_t pos = 1;
        for (unsigned g = 0; g < t.groups[0]; ++g) {
            if (pos >= t.groups.size()) return "column groups end early";
            const size_t members = t.groups[pos++];
            if (pos + members > t.groups.size()) return "column groups end early";
            for (size_t m = 0; m < members; ++m)
                if (t.groups[pos + m] >= n)
                    return "a column group names a column beyond the columns";
            pos += members;
        }
        if (pos != t.groups.size()) return "column groups do not fill their words";
    }
    return "";
}

std::string describe_dd(const DdTable &t) {
    char company[8];
    std::snprintf(company, sizeof company, "%03u", t.company);
    std::string out = "dd " + t.name + " " + company + " cols=";
    for (size_t i = 0; i < t.columns.size(); ++i) {
        const DdColumn &c = t.columns[i];
        char text[96];
        std::snprintf(text, sizeof text, "%s%s/%u/%u/%u/%#x/%u/%u/%u", i > 0 ? "," : "",
                      c.name.c_str(), c.size, c.offset, c.type, c.flags, c.depth, c.digits_before,
                      c.digits_after);
        out += text;
    }
    out += " comb=";
    for (size_t i = 0; i < t.combined.size(); ++i)
        out += (i > 0 ? "," : "") + t.combined[i].name + ":" + join(t.combined[i].leaves, '.');
    out += " keys=";
    for (size_t i = 0; i < t.keys.size(); ++i) {
        const DdKey &k = t.keys[i];
        // Appended piece by piece: one expression of `+` makes an optimising compiler warn of an
        // overlapping copy that cannot happen.
        if (i > 0) out += ',';
        out += std::to_string(k.number);
        out += '/';
        out += std::to_string(k.duplicates);
        out += '/';
        out += std::to_string(k.active);
        out += ':';
        out += join(k.parts, '.');
    }
    out += " groups=" + join(t.groups, '.');
    out += " act=";
    for (size_t i = 0; i < t.actions.size(); ++i)
        out += (i > 0 ? "," : "") + t.actions[i].from + "/" + std::to_string(t.actions[i].flags);
    out += " refs=";
    for (size_t i = 0; i < t.references.size(); ++i) {
        const DdReference &r = t.references[i];
        out += (i > 0 ? "," : "") + r.from + ">" + r.to + "/" + std::to_string(r.flags);
    }
    out += " rflags=" + std::to_string(t.reference_flags);
    return out;
}

}  // namespace driver
