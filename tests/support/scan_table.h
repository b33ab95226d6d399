// The table tcscn001 of the scan tests and a program-side handle on it: a two-column key 1
// (grp, seq), a text key 2 that allows duplicates (name, then key 1 decides), a byte key 3 with
// duplicates (flag), and a double that no key holds. Rows are read and written through a raw row
// buffer in company 1 unless a call names another.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dbclient/c_commands.h"
#include "support/dd_fixture.h"
#include "support/program_steps.h"
#include "zdb_api.h"
#include "zdb_dd.h"
#include "zdb_numbers.h"

namespace zdbtest {

inline DdTableDump scan_table_dump() {
    DdTableDump t("tcscn001");
    t.column("grp", "tclong")
        .column("seq", "tcint")
        .column("name", "tcname")
        .column("amount", "tcamnt")
        .column("flag", "tcbool")
        .key(1, {"grp", "seq"})
        .key(2, {"name"}, true)
        .key(3, {"flag"}, true);
    return t;
}

// The table tcscn002 of every kind of column, keyed by code: texts of both forms, an array of three
// longs, a short, a float, a double, a date, a UTC time, an enumeration, a set, raw bytes and a
// memo; with a reference counter column (Refcntd) last when `counter` is set.
inline DdTableDump all_kinds_table_dump(bool counter) {
    DdTableDump t("tcscn002");
    t.column("code", "tccode")
        .column("name", "tcname")
        .column("nums", "tclong")
        .depth(3)
        .column("small", "tcint")
        .column("rate", "tcrate")
        .column("amount", "tcamnt")
        .column("created", "tcdate")
        .column("stamp", "tcutc")
        .column("status", "tcstat")
        .column("opts", "tcopts")
        .column("raw", "tcraw")
        .column("memo", "tcmemo");
    if (counter) t.column("Refcntd", "tclong");
    t.key(1, {"code"});
    return t;
}

// Writes row `i` (1 to 255) of tcscn002 into a row buffer whose column `name` is at
// `column(name)`: code "00000<i>", every other column a value of its own made from i, the
// amount `amount`.
template <typename ColumnAt>
void fill_all_kinds_row(ColumnAt column, int i, double amount) {
    const auto b = static_cast<unsigned char>(i);
    std::memcpy(column("code"), ("00000" + std::to_string(i)).c_str(), 6);
    std::memcpy(column("name"), "name      ", 10);
    column("name")[4] = static_cast<unsigned char>('0' + i);
    for (int k = 0; k < 3; ++k) column("nums")[4 * k + 3] = static_cast<unsigned char>(i * 10 + k);
    column("small")[0] = 0xFF, column("small")[1] = b;
    float_in(i * 0.5, column("rate"));
    double_in(amount, column("amount"));
    column("created")[3] = b;
    column("stamp")[2] = b;
    column("status")[0] = b;
    column("opts")[3] = b;
    std::memcpy(column("raw"), "\x01\x00\xFE", 3);
    column("raw")[3] = b;
    std::memcpy(column("memo"), "memo", 4);
}

// One row's values.
struct ScanRow {
    int32_t grp = 0;
    int16_t seq = 0;
    std::string name;  // without its padding
    double amount = 0;
    uint8_t flag = 0;

    ScanRow(int32_t g = 0, int16_t s = 0, std::string n = "", double a = 0, uint8_t f = 0)
        : grp(g), seq(s), name(std::move(n)), amount(a), flag(f) {}

    auto tie() const { return std::tie(grp, seq, name, amount, flag); }
    bool operator==(const ScanRow &o) const { return tie() == o.tie(); }
    std::string text() const {
        return std::to_string(grp) + "/" + std::to_string(seq) + " " + name + " " +
               std::to_string(amount) + " " + std::to_string(flag);
    }
};

// Rows in the order of key 1, of key 2 (name, then key 1) and of key 3 (flag, then key 1).
inline void sort_by_key(std::vector<ScanRow> &rows, int key) {
    std::sort(rows.begin(), rows.end(), [key](const ScanRow &a, const ScanRow &b) {
        if (key == 2 && a.name != b.name) return a.name < b.name;
        if (key == 3 && a.flag != b.flag) return a.flag < b.flag;
        return std::tie(a.grp, a.seq) < std::tie(b.grp, b.seq);
    });
}

inline std::string texts(const std::vector<ScanRow> &rows) {
    std::string out;
    for (const ScanRow &r : rows) out += r.text() + "\n";
    return out;
}

// The 5,000 rows of a company of the large scan tests: 100 groups of 50, stored out of order; a
// negative group in company 2; 40 names and three flags repeat.
inline std::vector<ScanRow> many_scan_rows(int company) {
    std::vector<ScanRow> rows;
    for (int grp = 0; grp < 100; ++grp)
        for (int seq = 0; seq < 50; ++seq) {
            const int n = (grp * 7 + seq * 3) % 40;
            rows.push_back({grp * (company == 1 ? 1 : -1), static_cast<int16_t>(seq * 13 - 300),
                            "n" + std::to_string(n), grp * 1000.0 + seq + company / 4.0,
                            static_cast<uint8_t>((grp + seq) % 3 * 100)});
        }
    for (size_t i = 0; i < rows.size(); ++i) std::swap(rows[i], rows[(i * 7919) % rows.size()]);
    return rows;
}

class ScanTable {
  public:
    // Opens the table in a session; with `create` the table is created in companies 1 and 2.
    void open(int session, bool create) {
        table_ = ddtable("tcscn001");
        REQUIRE(table_ != nullptr);
        row_.assign(table_->default_row, table_->default_row + table_->internal_length);
        row_.resize(static_cast<size_t>(table_->internal_length) + 2, 0);
        REQUIRE(zdb_open(&cursor_, "tcscn001", 1, row_.data(), 0, session) == 0);
        for (int company : {1, 2}) {
            int32_t argument = 0;
            if (create)
                REQUIRE(zdb_exec_table(cursor_, C_TBL_CREATE_TABLE, &argument, company) == 0);
        }
    }
    c_cursor *cursor() const { return cursor_; }

    void put(const ScanRow &r) {
        unsigned char *p = at("grp");
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<unsigned char>(static_cast<uint32_t>(r.grp) >> (24 - 8 * i));
        p = at("seq");
        p[0] = static_cast<unsigned char>(static_cast<uint16_t>(r.seq) >> 8);
        p[1] = static_cast<unsigned char>(r.seq);
        p = at("name");
        std::memset(p, ' ', 10);
        std::memcpy(p, r.name.data(), std::min<size_t>(r.name.size(), 10));
        double_in(r.amount, at("amount"));
        at("flag")[0] = r.flag;
    }
    ScanRow get() const {
        ScanRow r;
        const unsigned char *p = at("grp");
        r.grp = static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) |
                                     (p[2] << 8) | p[3]);
        p = at("seq");
        r.seq = static_cast<int16_t>((p[0] << 8) | p[1]);
        r.name.assign(reinterpret_cast<const char *>(at("name")), 10);
        while (!r.name.empty() && r.name.back() == ' ') r.name.pop_back();
        r.amount = double_out(at("amount"));
        r.flag = at("flag")[0];
        return r;
    }
    // The delayed-lock id after the record.
    int32_t dlock_id() const {
        const unsigned char *p = row_.data() + table_->real_length;
        return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) |
                                    (p[2] << 8) | p[3]);
    }

    // A row command in a company: 0, or zdb_errno.
    int exec(int command, int company = 1) {
        return zdb_exec_row(cursor_, command, 0, company) == 0 ? 0 : zdb_errno;
    }
    int exec(int command, const ScanRow &position, int company = 1) {
        put(position);
        return exec(command, company);
    }
    void order(int key, int company = 1) {
        int32_t argument = key;
        REQUIRE(zdb_exec_table(cursor_, C_TBL_CHANGE_ORDER, &argument, company) == 0);
    }
    // Reads with `start` and then `step` until the read fails: the rows read, and the code that
    // ended the walk in *end.
    std::vector<ScanRow> walk(int start, int step, int *end, int company = 1) {
        std::vector<ScanRow> rows;
        for (int command = start;; command = step) {
            const int rc = exec(command, company);
            if (rc != 0) {
                *end = rc;
                return rows;
            }
            rows.push_back(get());
        }
    }

  private:
    unsigned char *at(const char *column) {
        return row_.data() + ddcolumn((std::string("tcscn001.") + column).c_str())->offset;
    }
    const unsigned char *at(const char *column) const {
        return row_.data() + ddcolumn((std::string("tcscn001.") + column).c_str())->offset;
    }
    dd_table *table_ = nullptr;
    c_cursor *cursor_ = nullptr;
    std::vector<unsigned char> row_;
};

}  // namespace zdbtest
