// The driver's reading of a batch's encoded rows, on a store of the test's own: a later row
// carries the columns it does not give from the row before, and a row that leaves a column
// without a value (never given in the first row, or given a state in place of a value) ends the
// table's entries with the reply and the words that say so.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "servers/driver/driver_codes.h"
#include "servers/driver/driver_store.h"
#include "servers/driver/driver_update.h"
#include "support/driver_database.h"
#include "support/khu_root.h"
#include "support/raw_driver.h"
#include "text/tss_init.h"
#include "zdb_khu.h"
#include "zdb_tss.h"

namespace {

// One column entry of an encoded row: its number from 1, its flag bits (0x01 a value follows,
// 0x02 / 0x04 / 0x40 a state, none: the previous row's value) and the value's bytes.
struct Entry {
    uint16_t column;
    uint8_t flags;
    std::string value;
};

std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// The rows of a table with a 6-character code (key 1) and a long quantity: the store's columns
// are the entry's sequence, kind and row flags (1 to 3), the code (4) and the quantity (5).
class DriverUpdateRows : public zdbtest::KhuTest {
  protected:
    void SetUp() override {
        // Texts of the key compare in the text layer's order: ISO 8859-1 in code-set mode.
        set_khu(khu.path().c_str());
        TSSreset_state();
        khu.write("lib/tss_locale6.2", "ISO-8859-1: ISO88591, C\n");
        ASSERT_EQ(TSSsetlocale("ISO-8859-1", nullptr), 0);
        table_.name = "tcdem001";
        table_.columns = {{"code", 6, 0, 0, 6, 1, 0, 0}, {"qty", 4, 6, 0, 3, 1, 0, 0}};
        table_.keys = {{1, 0, 1, {0}}};
        ASSERT_EQ(store_.open(khu.at("data"), "rows", 0), "");
        ASSERT_EQ(store_.open_session(&db_), "");
        std::string problem;
        ASSERT_EQ(store_.create_table(db_, table_, 1, &problem), DRV_REPLY_OK) << problem;
        ASSERT_EQ(db_.exec("BEGIN"), "");
    }

    // Appends row `number` of `entries` (the last one flagged as the row's last).
    void row(uint32_t number, std::vector<Entry> entries) {
        rows_.bytes += be32(number);
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry &e = entries[i];
            rows_.bytes += {static_cast<char>(e.column >> 8), static_cast<char>(e.column),
                            static_cast<char>(e.flags | (i + 1 == entries.size() ? 0x10 : 0))};
            rows_.bytes += e.value;
        }
        rows_.rows = number;
    }
    // A whole entry of `kind` (1 insert, 2 delete) and row flags: every column given.
    void entry(uint32_t number, const std::string &code, uint32_t qty, uint32_t flags = 0,
               uint32_t kind = 1) {
        row(number, {{1, 1, be32(number)},
                     {2, 1, be32(kind)},
                     {3, 1, be32(flags)},
                     {4, 1, code},
                     {5, 1, be32(qty)}});
    }
    void insert(uint32_t number, const std::string &code, uint32_t qty) {
        entry(number, code, qty);
    }

    int apply(std::string *problem) {
        detail_ = {};
        driver::BatchTables tables;
        tables.dictionary = [this](const std::string &, uint16_t) { return &table_; };
        tables.physical = [](const std::string &, uint16_t logical, uint16_t *physical) {
            *physical = logical;
            return std::string();
        };
        return driver::apply_table_updates(store_, db_, table_, 1, 1, rows_, &writers_, &tables,
                                           &detail_, problem);
    }

    // The stored rows as "code=qty", in the order they were written.
    std::vector<std::string> stored() {
        std::vector<std::string> out;
        sqlite3_stmt *st = nullptr;
        EXPECT_EQ(
            sqlite3_prepare_v2(db_.handle(), "SELECT code, qty FROM tcdem001_001 ORDER BY rowid",
                               -1, &st, nullptr),
            SQLITE_OK);
        while (st != nullptr && sqlite3_step(st) == SQLITE_ROW)
            out.push_back(std::string(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))) +
                          "=" + std::to_string(sqlite3_column_int(st, 1)));
        sqlite3_finalize(st);
        return out;
    }

    driver::DdTable table_;
    driver::Store store_;
    driver::Connection db_;
    driver::UpdateWriters writers_;  // after db_: its statements go first
    driver::UpdateTable rows_;
    driver::UpdateDetail detail_;
};

// The code of entry i of the batches below.
std::string code(uint32_t i) {
    char text[8];
    std::snprintf(text, sizeof text, "C%05u", i % 100000);
    return std::string(text, 6);
}

// "code=qty" of entries first .. last (qty = the entry's number), but `left_out`.
std::vector<std::string> entries(uint32_t first, uint32_t last, uint32_t left_out = UINT32_MAX) {
    std::vector<std::string> out;
    for (uint32_t i = first; i <= last; ++i)
        if (i != left_out) out.push_back(code(i) + "=" + std::to_string(i));
    return out;
}

TEST_F(DriverUpdateRows, LaterRowsCarryTheColumnsTheyDoNotGive) {
    insert(1, "AAAAAA", 1);
    // Row 2 gives its sequence, code and quantity; row 3 its sequence and code, and an empty
    // entry for the quantity; row 4 only its sequence and code.
    row(2, {{1, 1, be32(2)}, {4, 1, "BBBBBB"}, {5, 1, be32(2)}});
    row(3, {{1, 1, be32(3)}, {4, 1, "CCCCCC"}, {5, 0, ""}});
    row(4, {{1, 1, be32(4)}, {4, 1, "DDDDDD"}});
    std::string problem;
    ASSERT_EQ(apply(&problem), DRV_REPLY_OK) << problem;
    EXPECT_EQ(stored(), (std::vector<std::string>{"AAAAAA=1", "BBBBBB=2", "CCCCCC=2", "DDDDDD=2"}));
}

TEST_F(DriverUpdateRows, AColumnWithoutAValueEndsTheEntries) {
    const std::vector<Entry> first_four = {
        {1, 1, be32(1)}, {2, 1, be32(1)}, {3, 1, be32(0)}, {4, 1, "AAAAAA"}};
    struct Case {
        const char *name;
        std::vector<Entry> first;   // row 1
        std::vector<Entry> second;  // row 2 ({} for none)
        int reply;
        std::string problem;
        std::vector<std::string> stored;
    };
    std::vector<Entry> lacking = first_four;
    std::vector<Entry> null_first = first_four;
    null_first.push_back({5, 0x04, ""});
    std::vector<Entry> empty_first = first_four;
    empty_first.push_back({5, 0, ""});
    std::vector<Entry> whole = first_four;
    whole.push_back({5, 1, be32(7)});
    const Case cases[] = {
        {"first row lacks a column",
         lacking,
         {},
         DRV_REPLY_BAD_ROWS,
         "the first row lacks column 5",
         {}},
        {"first row gives a state",
         null_first,
         {},
         DRV_REPLY_NOT_SERVED,
         "column 5 holds no value",
         {}},
        {"first row gives an empty entry",
         empty_first,
         {},
         DRV_REPLY_BAD_ROWS,
         "an empty column entry in the first row",
         {}},
        {"second row gives a state",
         whole,
         {{1, 1, be32(2)}, {4, 1, "BBBBBB"}, {5, 0x02, ""}},
         DRV_REPLY_NOT_SERVED,
         "column 5 holds no value",
         {"AAAAAA=7"}},
        {"second row gives a state to the key",
         whole,
         {{1, 1, be32(2)}, {4, 0x40, ""}},
         DRV_REPLY_NOT_SERVED,
         "column 4 holds no value",
         {"AAAAAA=7"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(db_.exec("SAVEPOINT one_case"), "");
        rows_ = {};
        row(1, c.first);
        if (!c.second.empty()) row(2, c.second);
        std::string problem;
        EXPECT_EQ(apply(&problem), c.reply);
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(stored(), c.stored);
        ASSERT_EQ(db_.exec("ROLLBACK TO one_case; RELEASE one_case"), "");
    }
}

TEST_F(DriverUpdateRows, InsertsOfABatchAreStoredInTheirOrderWhateverTheirNumber) {
    for (uint32_t n : {1u, 2u, 31u, 32u, 33u, 64u, 65u, 100u}) {
        SCOPED_TRACE(std::to_string(n) + " inserts");
        ASSERT_EQ(db_.exec("SAVEPOINT one_case"), "");
        rows_ = {};
        for (uint32_t i = 1; i <= n; ++i) entry(i, code(i), i);
        std::string problem;
        EXPECT_EQ(apply(&problem), DRV_REPLY_OK) << problem;
        EXPECT_EQ(stored(), entries(1, n));
        ASSERT_EQ(db_.exec("ROLLBACK TO one_case; RELEASE one_case"), "");
    }
}

TEST_F(DriverUpdateRows, ADuplicateKeyStopsTheBatchAtItsEntryUnlessItsFlagPassesIt) {
    constexpr uint32_t kPassDuplicate = 0x10;
    struct Case {
        uint32_t count;      // inserts in the batch
        uint32_t duplicate;  // the entry that repeats the key of entry `of`
        uint32_t of;         // (0: of the row stored before the batch, code 0)
        bool passed;
    };
    const Case cases[] = {{40, 10, 3, false},  {40, 10, 3, true},   {70, 33, 1, false},
                          {70, 33, 1, true},   {70, 64, 40, false}, {70, 64, 63, true},
                          {70, 32, 0, false},  {70, 1, 0, true},    {32, 32, 31, false},
                          {100, 99, 98, true}, {5, 2, 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE("entry " + std::to_string(c.duplicate) + " of " + std::to_string(c.count) +
                     (c.passed ? ", passed" : ""));
        ASSERT_EQ(db_.exec("SAVEPOINT one_case"), "");
        rows_ = {};
        entry(1, code(0), 0);
        std::string problem;
        ASSERT_EQ(apply(&problem), DRV_REPLY_OK) << problem;
        rows_ = {};
        for (uint32_t i = 1; i <= c.count; ++i)
            entry(i, code(i == c.duplicate ? c.of : i), i,
                  i == c.duplicate && c.passed ? kPassDuplicate : 0);
        std::vector<std::string> want = entries(0, 0);
        if (c.passed) {
            EXPECT_EQ(apply(&problem), DRV_REPLY_OK) << problem;
            EXPECT_EQ(detail_.code, 0);
            const std::vector<std::string> rest = entries(1, c.count, c.duplicate);
            want.insert(want.end(), rest.begin(), rest.end());
        } else {
            EXPECT_EQ(apply(&problem), DRV_REPLY_UPDATE_FAILED);
            EXPECT_EQ(detail_.code, DRV_DETAIL_DUPLICATE);
            const std::string text =
                "entry " + std::to_string(c.duplicate) + " (kind 1) of tcdem001: duplicate key";
            EXPECT_EQ(detail_.text, text);
            EXPECT_EQ(problem, text);
            const std::vector<std::string> before = entries(1, c.duplicate - 1);
            want.insert(want.end(), before.begin(), before.end());
        }
        EXPECT_EQ(stored(), want);
        ASSERT_EQ(db_.exec("ROLLBACK TO one_case; RELEASE one_case"), "");
    }
}

TEST_F(DriverUpdateRows, InsertsBeforeAnotherEntryOrAnUnreadableRowAreWrittenFirst) {
    std::string problem;
    // A delete of entry 38's row after 40 inserts (the last eight not yet written with the
    // first 32), then more inserts.
    for (uint32_t i = 1; i <= 40; ++i) entry(i, code(i), i);
    entry(41, code(38), 38, 0, 2);
    for (uint32_t i = 42; i <= 80; ++i) entry(i, code(i), i);
    EXPECT_EQ(apply(&problem), DRV_REPLY_OK) << problem;
    std::vector<std::string> want = entries(1, 40, 38);
    const std::vector<std::string> rest = entries(42, 80);
    want.insert(want.end(), rest.begin(), rest.end());
    EXPECT_EQ(stored(), want);
    ASSERT_EQ(db_.exec("DELETE FROM tcdem001_001"), "");

    // 49 inserts, then a row that carries the wrong number: the inserts are there, the reply is
    // the unreadable row's.
    rows_ = {};
    for (uint32_t i = 1; i <= 49; ++i) entry(i, code(i), i);
    row(52, {{1, 1, be32(50)}});
    EXPECT_EQ(apply(&problem), DRV_REPLY_BAD_ROWS);
    EXPECT_EQ(problem, "row 50 carries number 52");
    EXPECT_EQ(stored(), entries(1, 49));
    ASSERT_EQ(db_.exec("DELETE FROM tcdem001_001"), "");

    // The same with a duplicate key at entry 20: the duplicate is the answer.
    rows_ = {};
    for (uint32_t i = 1; i <= 49; ++i) entry(i, code(i == 20 ? 7 : i), i);
    row(52, {{1, 1, be32(50)}});
    EXPECT_EQ(apply(&problem), DRV_REPLY_UPDATE_FAILED);
    EXPECT_EQ(problem, "entry 20 (kind 1) of tcdem001: duplicate key");
    EXPECT_EQ(stored(), entries(1, 19));
}

TEST_F(DriverUpdateRows, AFullDatabaseEndsTheTransactionAndNothingIsWrittenOutsideIt) {
    // The file may not grow: the inserts fail, SQLite rolls the transaction back, and no entry
    // is tried again without it.
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_.handle(), "PRAGMA page_count", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    const int pages = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    ASSERT_EQ(db_.exec("PRAGMA max_page_count = " + std::to_string(pages)), "");
    for (uint32_t i = 1; i <= 3000; ++i) entry(i, code(i), i);
    std::string problem;
    EXPECT_EQ(apply(&problem), DRV_REPLY_STORE);
    EXPECT_NE(problem.find("full"), std::string::npos) << problem;
    EXPECT_FALSE(db_.in_transaction());
    EXPECT_EQ(stored(), std::vector<std::string>{});
}

// Inserts kept back are written before an insert whose reference work the driver does, spoken to
// in raw request bytes: a parent, and children that refer to it by its code.
std::string dd_info_child(uint32_t session) {
    zdbtest::Bytes b;
    std::string name9 = "tcchi001";
    name9.resize(9, '\0');
    b.u8(DRV_DD_INFO_TABLE).u32(session).raw(name9);
    b.u16(2).u16(0).u16(1).u16(0).u16(1);  // columns, combined, keys, groups, group words
    b.u16(0).u16(1).u16(0);                // actions, references, reference flags
    b.str("id").u16(4).u16(0).u8(3).u16(0).u8(1).u8(0).u8(0);
    b.str("pa").u16(6).u16(4).u8(6).u16(0).u8(1).u8(0).u8(0);
    b.u8(1).u8(0).u8(1).u16(1).u16(0);  // key 1 on the id
    // Checked always, cascade on update and delete.
    b.str("tcchi001.pa").str("tcpar001.code").u16((2 << 5) | (2 << 2) | 1);
    return b.bytes();
}

class DriverGroupedInserts : public zdbtest::DriverStore {};

TEST_F(DriverGroupedInserts, InsertsKeptBackGoBeforeAnInsertWithReferenceWork) {
    constexpr uint32_t kInsert = 1, kWorkHere = 0x300000;
    zdbtest::RawDriver d;
    ASSERT_TRUE(d.started());
    int32_t rc = -1;
    const uint32_t s = d.attach_session("groups", &rc);
    const std::vector<zdbtest::Column> parent = {{"code", 6, 0, 6, 1}};
    const std::vector<zdbtest::Column> child = {{"id", 4, 0, 3, 1}, {"pa", 6, 4, 6, 1}};
    ASSERT_EQ(d.define(zdbtest::dd_info(s, "tcpar001", 1, parent, {{1, 0, {0}}})), DRV_REPLY_OK);
    ASSERT_EQ(d.define(dd_info_child(s)), DRV_REPLY_OK);
    for (const char *t : {"tcpar001", "tcchi001"})
        ASSERT_EQ(d.table(s, t, 1, zdbtest::kCreateTable), DRV_REPLY_OK);
    ASSERT_EQ(d.update(s, "tcpar001", 1, parent, {{kInsert, 0, "A     "}}).code, DRV_REPLY_OK);
    // 40 inserts whose work the client does (the last eight kept back after a group of 32),
    // then one whose work the driver does: with a new id it follows them, with the id of the
    // 36th it is the duplicate.
    zdbtest::Database db(database());
    for (const bool duplicate : {false, true}) {
        SCOPED_TRACE(duplicate ? "duplicate" : "new id");
        const uint32_t base = duplicate ? 100 : 0;
        std::vector<zdbtest::Entry> entries;
        for (uint32_t i = 1; i <= 40; ++i)
            entries.push_back({kInsert, 0, be32(base + i) + "A     "});
        entries.push_back({kInsert, kWorkHere, be32(base + (duplicate ? 36 : 41)) + "A     "});
        const zdbtest::UpdateReply r = d.update(s, "tcchi001", 1, child, entries);
        if (!duplicate) {
            ASSERT_EQ(r.code, DRV_REPLY_OK) << r.text;
            ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
            EXPECT_EQ(db.query("SELECT count(*), min(id), max(id), sum(rowid = id) FROM "
                               "tcchi001_001"),
                      "41|1|41|41");
        } else {
            EXPECT_EQ(r.code, DRV_REPLY_UPDATE_FAILED);
            EXPECT_EQ(r.detail, DRV_DETAIL_DUPLICATE);
            EXPECT_EQ(r.text, "entry 41 (kind 1) of tcchi001: duplicate key");
        }
    }
}

}  // namespace
