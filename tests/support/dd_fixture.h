// Dictionary dumps for tests: describe domains and tables in a few lines and write them as the
// text dumps the development tools produce, where the dictionary loader looks for them in a
// temporary installation root.
//
// The encoder here is independent of the library's loader: it writes the dump format from its
// own description, so a mistake on one side shows up as a failing load or lookup.
//
//   DdDomainDump tc("tc");
//   tc.domain("tcname", "s", 10).domain("tcqty", "l").domain("tcyes", "e23")
//       .constant(1, "yes", {"Yes", "Ja"}).constant(2, "no", {"No", "Nein"});
//   DdTableDump t("tccom001");
//   t.column("code", "tcname").column("qty", "tcqty").depth(3).def("7")
//       .key(1, {"code"});
//   DdFixture dd(khu);
//   dd.write(tc);
//   dd.write(t);
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/khu_root.h"

namespace zdbtest {

// The domain dump of one package.
class DdDomainDump {
  public:
    explicit DdDomainDump(std::string package) : package_(std::move(package)) {}

    // A domain: full name (package code first), the type text of the dump (a letter, for "e" and
    // "p" followed by the language code characters) and, when above 0, a length line.
    DdDomainDump &domain(const std::string &full_name, const std::string &type, int length = 0);
    // An enumeration or set constant of the last domain: its number, name and one description
    // per language of the type text.
    DdDomainDump &constant(int number, const std::string &name,
                           const std::vector<std::string> &descriptions);
    // Any further attribute line of the last domain (tag of up to 4 characters).
    DdDomainDump &attr(const std::string &tag, const std::string &value);

    const std::string &package() const { return package_; }
    std::string text() const;

  private:
    struct Constant {
        int number;
        std::string name;
        std::vector<std::string> descriptions;
    };
    struct Domain {
        std::string name, type;
        int length;
        std::vector<std::pair<std::string, std::string>> attrs;
        std::vector<Constant> constants;
    };
    std::string package_;
    std::vector<Domain> domains_;
};

// The dump of one table. Column names without a point are taken as columns of this table.
class DdTableDump {
  public:
    explicit DdTableDump(std::string name) : name_(std::move(name)) {}

    // A stored column with its domain; the modifiers below apply to the last column.
    DdTableDump &column(const std::string &name, const std::string &domain);
    // A combined column of the given children.
    DdTableDump &combined(const std::string &name, const std::vector<std::string> &children);
    DdTableDump &depth(int n);
    DdTableDump &def(const std::string &text);
    DdTableDump &inactive();
    DdTableDump &multilang();
    DdTableDump &marked();
    // A reference from the last column to a column of another table, with its mode text (e.g.
    // "1cr") and error text.
    DdTableDump &ref(const std::string &to, const std::string &mode = "",
                     const std::string &error = "");
    // Any further attribute line of the last column.
    DdTableDump &attr(const std::string &tag, const std::string &value);

    DdTableDump &key(int number, const std::vector<std::string> &parts, bool duplicates = false,
                     bool active = true, const std::string &key_column = "");
    DdTableDump &group(const std::vector<std::string> &members);
    // A column of another table that references this one, with its mode text.
    DdTableDump &referrer(const std::string &full_name, const std::string &mode);
    DdTableDump &a_section(const std::vector<std::string> &columns);
    DdTableDump &s_section(const std::vector<std::string> &columns);
    DdTableDump &header(const std::string &u, const std::string &d);

    const std::string &name() const { return name_; }
    std::string full(const std::string &column) const;
    std::string text() const;

  private:
    struct Column {
        std::vector<std::pair<std::string, std::string>> attrs;
    };
    struct Key {
        int number;
        std::vector<std::string> parts;
        bool duplicates, active;
        std::string key_column;
    };
    std::string slots(const std::vector<std::string> &names) const;
    std::string name_;
    std::string header_u_ = "U-HEADER", header_d_ = "D-HEADER";
    std::vector<Column> columns_;
    std::vector<Key> keys_;
    std::vector<std::vector<std::string>> groups_;
    std::vector<std::pair<std::string, std::string>> referrers_;
    std::vector<std::string> a_, s_;
    bool has_a_ = false, has_s_ = false;
};

// One attribute line: ":" + tag padded to 4 + a blank + value.
std::string dd_attr_line(const std::string &tag, const std::string &value);

// Writes dumps below a root: "<root>/dict/<first 6 characters of the file>/<file>", with a
// package definition file "lib/fd<release>.<package combination>" whose "*" entry names that
// directory for F_BRDD names.
class DdFixture {
  public:
    explicit DdFixture(const KhuRoot &root);

    std::string table_path(const std::string &table, bool new_dump = false) const;
    std::string domain_path(const std::string &package, bool new_dump = false) const;
    void write(const DdDomainDump &dump, bool new_dump = false) const;
    void write(const DdTableDump &dump, bool new_dump = false) const;
    void write_table_text(const std::string &table, const std::string &text,
                          bool new_dump = false) const;
    void write_domain_text(const std::string &package, const std::string &text,
                           bool new_dump = false) const;
    // "lib/data_langs" with the first code as base language and the others active.
    void write_data_languages(const std::vector<std::string> &codes) const;

    // The standard dictionary of the tests: package "tc" and the tables tccom001 (customers),
    // tccom002 (orders), tccom003 (order notes), tccom010 (parts) and tccom011 (part uses, whose
    // references to parts carry each reference kind), described in dd_fixture.cpp.
    void write_sample() const;
    static DdDomainDump sample_domains();
    static DdTableDump sample_customers();
    static DdTableDump sample_orders();
    static DdTableDump sample_notes();
    static DdTableDump sample_parts();
    // A table of the parts' columns and keys named `name`, without the parts' referrer list (a
    // twin of tccom010 that no use refers to).
    static DdTableDump parts_like(const char *name);
    static DdTableDump sample_part_uses();
    // The table of transaction notifications, ztaud110 (trid, tsnr, sess, user, comt, tabl,
    // comp, seqn, trof; key 1 {trid, tsnr}), with its package "zt" of domains.
    void write_notifications() const;

  private:
    const KhuRoot &root_;
};

// The standard dictionary for a whole test program, made on first use: a root that lives until
// the program ends (KHU points at it), "eng", "deu" and "fra" as data languages (loaded), the
// sample dumps written and the dictionary started. Returns the fixture of that root.
const DdFixture &dd_sample_dictionary();

}  // namespace zdbtest
