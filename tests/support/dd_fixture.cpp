#include "support/dd_fixture.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "dbclient/qpd_dict.h"
#include "platform/al_env.h"
#include "platform/al_fname.h"
#include "platform/al_user.h"

namespace zdbtest {

namespace {

constexpr size_t kSlot = 17;

// A constant field: "~" and "\" are escaped with a backslash, the field ends with "~".
std::string constant_field(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '~' || c == '\\') out += '\\';
        out += c;
    }
    return out + "~";
}

}  // namespace

std::string dd_attr_line(const std::string &tag, const std::string &value) {
    std::string t = tag.substr(0, 4);
    t.resize(4, ' ');
    return ":" + t + " " + value + "\n";
}

// ---- domains ----

DdDomainDump &DdDomainDump::domain(const std::string &full_name, const std::string &type,
                                   int length) {
    domains_.push_back({full_name, type, length, {}, {}});
    return *this;
}

DdDomainDump &DdDomainDump::constant(int number, const std::string &name,
                                     const std::vector<std::string> &descriptions) {
    if (domains_.empty()) throw std::logic_error("constant before any domain");
    domains_.back().constants.push_back({number, name, descriptions});
    return *this;
}

DdDomainDump &DdDomainDump::attr(const std::string &tag, const std::string &value) {
    if (domains_.empty()) throw std::logic_error("attribute before any domain");
    domains_.back().attrs.emplace_back(tag, value);
    return *this;
}

std::string DdDomainDump::text() const {
    std::string out;
    for (const Domain &d : domains_) {
        out += "D\n";
        out += dd_attr_line("NAME", d.name);
        out += dd_attr_line("TYPE", d.type);
        if (d.length > 0) out += dd_attr_line("CLEN", std::to_string(d.length));
        for (const auto &a : d.attrs) out += dd_attr_line(a.first, a.second);
        if (d.constants.empty()) continue;
        out += dd_attr_line("BCNT", std::to_string(d.constants.size()));
        for (const Constant &c : d.constants) {
            char number[8];
            std::snprintf(number, sizeof number, "%03d", c.number);
            out += std::string(" ") + number + constant_field(c.name);
            for (const std::string &text : c.descriptions) out += constant_field(text);
            out += "\n";
        }
    }
    return out;
}

// ---- tables ----

std::string DdTableDump::full(const std::string &column) const {
    return column.find('.') != std::string::npos ? column : name_ + "." + column;
}

std::string DdTableDump::slots(const std::vector<std::string> &names) const {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string n = full(names[i]);
        if (i + 1 < names.size()) n.resize(kSlot, ' ');  // the last slot may be short
        out += n;
    }
    return out;
}

DdTableDump &DdTableDump::column(const std::string &name, const std::string &domain) {
    columns_.push_back({{{"NAME", full(name)}, {"DOMA", domain}}});
    return *this;
}

DdTableDump &DdTableDump::combined(const std::string &name,
                                   const std::vector<std::string> &children) {
    columns_.push_back({{{"NAME", full(name)}, {"COMB", slots(children)}}});
    return *this;
}

DdTableDump &DdTableDump::attr(const std::string &tag, const std::string &value) {
    if (columns_.empty()) throw std::logic_error("attribute before any column");
    columns_.back().attrs.emplace_back(tag, value);
    return *this;
}

DdTableDump &DdTableDump::depth(int n) {
    return attr("DEPT", std::to_string(n));
}
DdTableDump &DdTableDump::def(const std::string &text) {
    return attr("DEFA", text);
}
DdTableDump &DdTableDump::inactive() {
    return attr("DB", "1");
}
DdTableDump &DdTableDump::multilang() {
    return attr("MULA", "1");
}
DdTableDump &DdTableDump::marked() {
    return attr("FLAG", "");
}

DdTableDump &DdTableDump::ref(const std::string &to, const std::string &mode,
                              const std::string &error) {
    attr("REFR", to);
    if (!mode.empty()) attr("REFM", mode);
    if (!error.empty()) attr("RFER", error);
    return *this;
}

DdTableDump &DdTableDump::key(int number, const std::vector<std::string> &parts, bool duplicates,
                              bool active, const std::string &key_column) {
    keys_.push_back({number, parts, duplicates, active, key_column});
    return *this;
}

DdTableDump &DdTableDump::group(const std::vector<std::string> &members) {
    groups_.push_back(members);
    return *this;
}

DdTableDump &DdTableDump::referrer(const std::string &full_name, const std::string &mode) {
    referrers_.emplace_back(full_name, mode);
    return *this;
}

DdTableDump &DdTableDump::a_section(const std::vector<std::string> &columns) {
    a_ = columns;
    has_a_ = true;
    return *this;
}

DdTableDump &DdTableDump::s_section(const std::vector<std::string> &columns) {
    s_ = columns;
    has_s_ = true;
    return *this;
}

DdTableDump &DdTableDump::header(const std::string &u, const std::string &d) {
    header_u_ = u;
    header_d_ = d;
    return *this;
}

std::string DdTableDump::text() const {
    std::string out;
    out += dd_attr_line("HVER", "62");
    out += dd_attr_line("RHDU", header_u_);
    out += dd_attr_line("RHDD", header_d_);
    // A description section the dictionary does not read.
    out += "D\n" + dd_attr_line("DESC", "table " + name_);
    for (const Column &c : columns_) {
        out += "F\n";
        for (const auto &a : c.attrs) out += dd_attr_line(a.first, a.second);
    }
    for (const Key &k : keys_) {
        out += "I\n";
        out += dd_attr_line("INUM", std::to_string(k.number));
        out += dd_attr_line("ACTV", k.active ? "1" : "0");
        out += dd_attr_line("DUPL", k.duplicates ? "1" : "0");
        out += dd_attr_line("KEYF", slots(k.parts));
        if (!k.key_column.empty()) out += dd_attr_line("KEYL", full(k.key_column));
    }
    for (const auto &g : groups_) out += "L\n" + dd_attr_line("LMEM", slots(g));
    if (!referrers_.empty()) {
        out += "R\n";
        for (const auto &r : referrers_) {
            std::string n = r.first;
            n.resize(kSlot, ' ');
            out += dd_attr_line("REFC", n + r.second);
        }
    }
    if (has_a_) out += "A\n" + dd_attr_line("ALST", slots(a_));
    if (has_s_) out += "S\n" + dd_attr_line("SLST", slots(s_));
    return out;
}

// ---- files ----

DdFixture::DdFixture(const KhuRoot &root) : root_(root) {
    const char *pacc = al_pacc();
    root_.write(std::string("lib/fd") + release_string() + "." + (pacc != nullptr ? pacc : ""),
                "# dictionary dumps of the tests\n*:${KHU}/dict\n");
}

std::string DdFixture::table_path(const std::string &table, bool new_dump) const {
    std::string file = "d" + table + (new_dump ? ".new" : "");
    return root_.at("dict/" + file.substr(0, 6) + "/" + file);
}

std::string DdFixture::domain_path(const std::string &package, bool new_dump) const {
    std::string file = "d" + package + ".pd" + (new_dump ? ".new" : "");
    return root_.at("dict/" + file.substr(0, 6) + "/" + file);
}

void DdFixture::write(const DdDomainDump &dump, bool new_dump) const {
    write_file(domain_path(dump.package(), new_dump), dump.text());
}

void DdFixture::write(const DdTableDump &dump, bool new_dump) const {
    write_file(table_path(dump.name(), new_dump), dump.text());
}

void DdFixture::write_table_text(const std::string &table, const std::string &text,
                                 bool new_dump) const {
    write_file(table_path(table, new_dump), text);
}

void DdFixture::write_domain_text(const std::string &package, const std::string &text,
                                  bool new_dump) const {
    write_file(domain_path(package, new_dump), text);
}

void DdFixture::write_data_languages(const std::vector<std::string> &codes) const {
    std::string text;
    for (size_t i = 0; i < codes.size(); ++i) text += codes[i] + (i == 0 ? ":b\n" : ":a\n");
    root_.write("lib/data_langs", text);
}

// ---- the standard dictionary ----

// Every type letter; the enumeration and the set each have a constant whose descriptions are
// the same in both languages (two empty ones in the enumeration).
DdDomainDump DdFixture::sample_domains() {
    DdDomainDump d("tc");
    d.domain("tccode", "s", 6)
        .domain("tcname", "s", 10)
        .domain("tcdesc", "s", 10)
        .domain("tcint", "i")
        .domain("tclong", "l")
        .domain("tcamnt", "d")
        .attr("DIGV", "9")
        .attr("DIGA", "2")
        .domain("tcrate", "f")
        .domain("tcdate", "t")
        .domain("tcutc", "k")
        .domain("tcnum", "v")
        .domain("tcbool", "B")
        .domain("tcshort", "s", 5)
        .domain("tcraw", "r", 4)
        .domain("tcmemo", "m", 8)
        .attr("PLEN", "2")
        .domain("tcstat", "e23")
        .constant(1, "open", {"Open", "Offen"})
        .constant(2, "closed", {"Closed", "Zu"})
        .constant(3, "hold", {"On~hold", "Halt\\"})
        .constant(4, "void", {"", ""})
        .domain("tcopts", "p23")
        .constant(1, "alpha", {"Alpha", "A"})
        .constant(2, "beta", {"Beta", "Beta"})
        .constant(3, "gamma", {"Gamma", "C"});
    return d;
}

// Customers: a text key, an array, a multi-language text, a date, rcd_utc, a double default,
// an enumeration and the delete counter; referenced by orders and notes.
DdTableDump DdFixture::sample_customers() {
    DdTableDump t("tccom001");
    t.header("CUST-U", "CUST-D")
        .column("code", "tccode")
        .column("name", "tcname")
        .def("nobody")
        .column("nums", "tclong")
        .depth(3)
        .def("7")
        .column("descr", "tcdesc")
        .multilang()
        .def("x")
        .column("created", "tcdate")
        .column("rcd_utc", "tcutc")
        .column("amount", "tcamnt")
        .def("1.5")
        .column("status", "tcstat")
        .def("1")
        .marked()
        .column("Refcntd", "tclong")
        .key(1, {"code"})
        .key(2, {"name", "code"}, true)
        .referrer("tccom002.cust", "1cr")
        .referrer("tccom003.cust", "1cn");
    return t;
}

// Orders: a combined key, a referencing column, raw bytes, multibyte text, a set, an inactive
// column, groups and the "A" and "S" sections.
DdTableDump DdFixture::sample_orders() {
    DdTableDump t("tccom002");
    t.column("order", "tclong")
        .column("line", "tcint")
        .column("cust", "tccode")
        .ref("tccom001.code", "1cr", "nocust")
        .combined("ordln", {"order", "line"})
        .column("raw", "tcraw")
        .def("ABCDEF")
        .column("memo", "tcmemo")
        .column("opts", "tcopts")
        .column("inact", "tcname")
        .inactive()
        .column("qty", "tcint")
        .depth(3)
        .def("7")
        .key(1, {"ordln"})
        .key(2, {"cust", "order"}, true)
        .group({"order", "line"})
        .group({"cust", "raw"})
        .referrer("tccom003.ordref", "0rr")
        .a_section({"order", "line", "cust"})
        .s_section({"cust", "qty"});
    return t;
}

// Order notes: a combined referencing column (to orders) and a plain one (to customers).
DdTableDump DdFixture::sample_notes() {
    DdTableDump t("tccom003");
    t.column("order", "tclong")
        .column("line", "tcint")
        .combined("ordref", {"order", "line"})
        .ref("tccom002.ordln", "0rr", "noord")
        .column("note", "tcname")
        .column("cust", "tccode")
        .ref("tccom001.code", "1cn")
        .key(1, {"ordref"}, false, true, "order");
    return t;
}

// Parts: a short text key (_index1 = part), a combined column partln = (part, line) that is
// key 2, and three referring columns of part uses, one per reference kind of the flag word:
// "0.." (kind 1), "1.." (kind 2), "2.." (kind 3).
DdTableDump DdFixture::sample_parts() {
    DdTableDump t = parts_like("tccom010");
    t.referrer("tccom011.p1", "0rr").referrer("tccom011.p2", "1cr").referrer("tccom011.p3", "2rr");
    return t;
}

DdTableDump DdFixture::parts_like(const char *name) {
    DdTableDump t(name);
    t.column("part", "tcshort")
        .column("line", "tcint")
        .column("pname", "tcshort")
        .column("qty", "tcint")
        .column("day", "tcdate")
        .combined("partln", {"part", "line"})
        .key(1, {"part"})
        .key(2, {"partln"});
    return t;
}

// Part uses: a code key and three columns that the parts' referrer list names, one per reference
// kind. The uses carry no references of their own, so that their rows may name parts that do not
// exist (the client's integrity check would refuse such rows).
DdTableDump DdFixture::sample_part_uses() {
    DdTableDump t("tccom011");
    t.column("code", "tccode")
        .column("p1", "tcshort")
        .column("p2", "tcshort")
        .column("p3", "tcshort")
        .column("num", "tcint")
        .key(1, {"code"});
    return t;
}

void DdFixture::write_sample() const {
    write(sample_domains());
    write(sample_customers());
    write(sample_orders());
    write(sample_notes());
    write(sample_parts());
    write(sample_part_uses());
}

void DdFixture::write_notifications() const {
    DdDomainDump zt("zt");
    zt.domain("zttrid", "s", 20).domain("ztsess", "s", 13).domain("ztname", "s", 8);
    write(zt);
    DdTableDump tnr("ztaud110");
    tnr.column("trid", "zttrid")
        .column("tsnr", "tcint")
        .column("sess", "ztsess")
        .column("user", "ztname")
        .column("comt", "tcutc")
        .column("tabl", "ztname")
        .column("comp", "tcint")
        .column("seqn", "tcint")
        .column("trof", "tclong")
        .key(1, {"trid", "tsnr"});
    write(tnr);
}

const DdFixture &dd_sample_dictionary() {
    // Kept for the whole program: the dictionary caches what it loads.
    static std::unique_ptr<KhuRoot> root;
    static std::unique_ptr<DdFixture> fixture;
    if (fixture == nullptr) {
        root = std::make_unique<KhuRoot>();
        fixture = std::make_unique<DdFixture>(*root);
        fixture->write_data_languages({"eng", "deu", "fra"});
        fixture->write_sample();
        // What tests before read of the installation root, the file name definitions, the data
        // languages and the dictionaries was read for another root (or none): it is read again
        // from this one.
        root->make_current();
        fname_forget_definitions();
        al_user_clear_data_languages();
        dd_forget_loaded();
        al_load_data_languages();
        if (init_local_dd() != 0) throw std::runtime_error("init_local_dd failed");
    }
    return *fixture;
}

}  // namespace zdbtest
