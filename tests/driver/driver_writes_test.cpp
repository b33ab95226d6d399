// Update batches and table commands on our driver, spoken to in raw request bytes: a delete or an
// update under a delayed lock touches the stored row only while it equals the before image (as a
// read gives it, NULL columns and REALs a float cannot hold included), a check of a changed row
// writes nothing, table and index commands end with the session's transaction, and a session that
// detaches gives up what it did not commit; a session set read only writes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "servers/driver/driver_codes.h"
#include "support/build_tree.h"
#include "support/driver_database.h"
#include "support/khu_root.h"
#include "support/raw_driver.h"

using namespace zdbtest;

namespace {

// Entry kinds and row flags of the update batches.
constexpr uint32_t kInsert = 1, kDelete = 2, kUpdateNew = 3, kUpdateOld = 4;
constexpr uint32_t kPassNoRow = 0x4, kPassChanged = 0x40, kCheckOnly = 0x20001;

// A table of a text key, a double, a long and a float; key 2 on the long.
const std::vector<Column> kGoods = {
    {"code", 6, 0, 6, 1}, {"price", 8, 6, 5, 1}, {"stock", 4, 14, 3, 1}, {"weight", 4, 18, 4, 1}};
const std::vector<Key> kGoodsKeys = {{1, 0, {0}}, {2, 1, {2}}};

// The record of a row: the code padded with blanks, the price and the weight little-endian, the
// stock big-endian.
std::string goods(const std::string &code, double price, int32_t stock, float weight) {
    std::string r = code;
    r.resize(6, ' ');
    char bytes[8];
    std::memcpy(bytes, &price, 8);
    r.append(bytes, 8);
    for (int shift = 24; shift >= 0; shift -= 8)
        r += static_cast<char>((static_cast<uint32_t>(stock) >> shift) & 0xff);
    std::memcpy(bytes, &weight, 4);
    r.append(bytes, 4);
    return r;
}

int32_t stock_of(const std::string &record) {
    const auto *p = reinterpret_cast<const unsigned char *>(record.data()) + 14;
    return static_cast<int32_t>((uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
}

class DriverWrites : public DriverStore {
  protected:
    // A session with the dictionary of tcart001 of company 1, and the table made and committed
    // unless it is there.
    uint32_t session_with_table(RawDriver &d, const char *name = "writer", bool create = true) {
        int32_t rc = -1;
        const uint32_t s = d.attach_session(name, &rc);
        EXPECT_EQ(d.define(dd_info(s, "tcart001", 1, kGoods, kGoodsKeys)), DRV_REPLY_OK);
        if (create) {
            EXPECT_EQ(d.table(s, "tcart001", 1, kCreateTable), DRV_REPLY_OK);
        }
        EXPECT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
        return s;
    }
};

TEST_F(DriverWrites, DeleteRemovesTheStoredRowOnlyWhileItEqualsTheBeforeImage) {
    RawDriver d;
    ASSERT_TRUE(d.started());
    const uint32_t s = session_with_table(d);
    const std::string a = goods("A1", 1.5, 1, 2.5f), b = goods("B2", 2.5, 2, 0.5f);
    ASSERT_EQ(d.update(s, "tcart001", 1, kGoods, {{kInsert, 0, a}, {kInsert, 0, b}}).code,
              DRV_REPLY_OK);
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    // Someone else changes B2 after it was read.
    Database db(database());
    ASSERT_EQ(db.query("UPDATE tcart001_001 SET stock = 3 WHERE code = 'B2'"), "");

    struct Case {
        const char *what;
        Entry entry;
        int32_t code, detail;
        const char *rows;  // the codes left afterwards
    } cases[] = {
        {"changed row", {kDelete, 0, b}, DRV_REPLY_UPDATE_FAILED, DRV_DETAIL_CHANGED, "A1;B2"},
        {"changed row forgiven", {kDelete, kPassChanged, b}, DRV_REPLY_OK, 0, "A1;B2"},
        {"missing row",
         {kDelete, 0, goods("C3", 0, 0, 0)},
         DRV_REPLY_UPDATE_FAILED,
         DRV_DETAIL_NO_ROW,
         "A1;B2"},
        {"missing row forgiven",
         {kDelete, kPassNoRow, goods("C3", 0, 0, 0)},
         DRV_REPLY_OK,
         0,
         "A1;B2"},
        {"row as read", {kDelete, 0, a}, DRV_REPLY_OK, 0, "B2"},
    };
    for (const Case &c : cases) {
        const UpdateReply r = d.update(s, "tcart001", 1, kGoods, {c.entry});
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.detail, c.detail) << c.what << " " << r.text;
        EXPECT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
        EXPECT_EQ(db.query("SELECT code FROM tcart001_001 ORDER BY code"), c.rows) << c.what;
    }
}

TEST_F(DriverWrites, CheckOfAChangedRowComparesAndWritesNothing) {
    RawDriver d;
    ASSERT_TRUE(d.started());
    const uint32_t s = session_with_table(d);
    const std::string stored = goods("A1", 1.5, 10, 2.5f);
    ASSERT_EQ(d.update(s, "tcart001", 1, kGoods, {{kInsert, 0, stored}}).code, DRV_REPLY_OK);
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    Database db(database());
    // The new image of a check carries whatever the caller bound: it is never written.
    const std::string edited = goods("A1", 9.5, 99, 2.5f);
    UpdateReply r = d.update(s, "tcart001", 1, kGoods,
                             {{kUpdateNew, 0, edited}, {kUpdateOld, kCheckOnly, stored}});
    EXPECT_EQ(r.code, DRV_REPLY_OK) << r.text;
    r = d.update(s, "tcart001", 1, kGoods,
                 {{kUpdateNew, 0, edited}, {kUpdateOld, kCheckOnly, goods("A1", 1.5, 11, 2.5f)}});
    EXPECT_EQ(r.code, DRV_REPLY_UPDATE_FAILED);
    EXPECT_EQ(r.detail, DRV_DETAIL_CHANGED);
    EXPECT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    EXPECT_EQ(db.query("SELECT code, price, stock FROM tcart001_001"), "A1|1.5|10");
}

// Rows another program stored, with NULL columns or a REAL the float column cannot hold exactly:
// what a read gives is the before image that updates and deletes of the row compare with.
TEST_F(DriverWrites, RowsAsReadCanBeUpdatedAndDeletedWhateverTheStoreHolds) {
    RawDriver d;
    ASSERT_TRUE(d.started());
    const uint32_t s = session_with_table(d);
    Database db(database());
    ASSERT_EQ(db.query("INSERT INTO tcart001_001 VALUES('N1', NULL, NULL, NULL), "
                       "('R1', 0.1, 7, 0.1), ('T1', 1e300, 5, 1e-50)"),
              "");
    for (const char *key : {"N1    ", "R1    ", "T1    "}) {
        std::string before;
        ASSERT_EQ(d.read_key(s, "tcart001", 1, key, &before), DRV_REPLY_OK) << key;
        std::string after = before;
        after[17] = static_cast<char>(after[17] + 1);  // the stock's lowest byte
        UpdateReply r =
            d.update(s, "tcart001", 1, kGoods, {{kUpdateNew, 0, after}, {kUpdateOld, 0, before}});
        EXPECT_EQ(r.code, DRV_REPLY_OK) << key << " " << r.text;
        std::string now;
        ASSERT_EQ(d.read_key(s, "tcart001", 1, key, &now), DRV_REPLY_OK) << key;
        EXPECT_EQ(stock_of(now), stock_of(before) + 1) << key;
        r = d.update(s, "tcart001", 1, kGoods, {{kDelete, 0, now}});
        EXPECT_EQ(r.code, DRV_REPLY_OK) << key << " " << r.text;
    }
    EXPECT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    EXPECT_EQ(db.query("SELECT count(*) FROM tcart001_001"), "0");
}

TEST_F(DriverWrites, TableAndIndexCommandsEndWithTheSessionsTransaction) {
    RawDriver d;
    ASSERT_TRUE(d.started());
    int32_t rc = -1;
    const uint32_t s = d.attach_session("ddl", &rc);
    ASSERT_EQ(d.define(dd_info(s, "tcart001", 1, kGoods, kGoodsKeys)), DRV_REPLY_OK);
    Database db(database());
    const auto schema = [&db] {
        return db.query("SELECT name FROM sqlite_master WHERE name LIKE 'tcart001%' ORDER BY name");
    };
    // A command that fails leaves no transaction open.
    EXPECT_EQ(d.table(s, "tcart001", 1, kDropTable), DRV_REPLY_NO_TABLE);
    EXPECT_EQ(d.database(s, DRV_DB_TRANS_NOT_ACTIVE), DRV_REPLY_OK);
    // An abort after create_table undoes the table and the rows written into it.
    ASSERT_EQ(d.table(s, "tcart001", 1, kCreateTable), DRV_REPLY_OK);
    EXPECT_EQ(d.database(s, DRV_DB_TRANS_NOT_ACTIVE), DRV_REPLY_IN_TRANSACTION);
    ASSERT_EQ(d.update(s, "tcart001", 1, kGoods, {{kInsert, 0, goods("A1", 1, 1, 1)}}).code,
              DRV_REPLY_OK);
    EXPECT_EQ(d.database(s, DRV_DB_ABORT), DRV_REPLY_OK);
    EXPECT_EQ(schema(), "");
    EXPECT_EQ(d.table(s, "tcart001", 1, kNrRows), DRV_REPLY_NO_TABLE);

    // Committed, the table stays; a drop and the writes before it are undone by an abort.
    ASSERT_EQ(d.table(s, "tcart001", 1, kCreateTable), DRV_REPLY_OK);
    ASSERT_EQ(d.update(s, "tcart001", 1, kGoods, {{kInsert, 0, goods("A1", 1, 1, 1)}}).code,
              DRV_REPLY_OK);
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    ASSERT_EQ(d.update(s, "tcart001", 1, kGoods, {{kInsert, 0, goods("B2", 1, 1, 1)}}).code,
              DRV_REPLY_OK);
    EXPECT_EQ(d.table(s, "tcart001", 1, kDropTable), DRV_REPLY_OK);
    EXPECT_EQ(d.database(s, DRV_DB_ABORT), DRV_REPLY_OK);
    EXPECT_EQ(schema(), "tcart001_001;tcart001_001_k1;tcart001_001_k2");
    EXPECT_EQ(db.query("SELECT code FROM tcart001_001"), "A1");

    // Index commands the same.
    EXPECT_EQ(d.table(s, "tcart001", 1, kDropIndex, 2), DRV_REPLY_OK);
    EXPECT_EQ(d.database(s, DRV_DB_ABORT), DRV_REPLY_OK);
    EXPECT_EQ(schema(), "tcart001_001;tcart001_001_k1;tcart001_001_k2");
    EXPECT_EQ(d.table(s, "tcart001", 1, kDropIndex, 2), DRV_REPLY_OK);
    EXPECT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    EXPECT_EQ(schema(), "tcart001_001;tcart001_001_k1");
    // The session's writes go on through statements kept before the changes.
    ASSERT_EQ(d.update(s, "tcart001", 1, kGoods, {{kInsert, 0, goods("C3", 1, 1, 1)}}).code,
              DRV_REPLY_OK);
    EXPECT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    EXPECT_EQ(db.query("SELECT code FROM tcart001_001 ORDER BY code"), "A1;C3");
}

TEST_F(DriverWrites, DetachingASessionGivesUpWhatItDidNotCommit) {
    RawDriver d;
    ASSERT_TRUE(d.started());
    const uint32_t s = session_with_table(d);
    RawDriver other;
    ASSERT_TRUE(other.started());
    const uint32_t o = session_with_table(other, "other", false);
    ASSERT_EQ(d.update(s, "tcart001", 1, kGoods, {{kInsert, 0, goods("A1", 1, 1, 1)}}).code,
              DRV_REPLY_OK);
    EXPECT_EQ(other.table(o, "tcart001", 1, kLockNoWait), DRV_REPLY_TABLE_LOCKED);
    d.send(Bytes().u8(DRV_DET_SESSION).u32(s).u8(2).bytes());
    EXPECT_EQ(d.code(), DRV_REPLY_OK);
    // The lock went with the session while its driver goes on serving.
    EXPECT_EQ(other.table(o, "tcart001", 1, kLockNoWait), DRV_REPLY_OK);
    EXPECT_EQ(other.database(o, DRV_DB_ABORT), DRV_REPLY_OK);
    Database db(database());
    EXPECT_EQ(db.query("SELECT count(*) FROM tcart001_001"), "0");
    EXPECT_EQ(d.table(s, "tcart001", 1, kNrRows), DRV_REPLY_BAD_SESSION);
}

// The statements a session keeps for its batches follow a new dictionary of the table.
TEST_F(DriverWrites, KeptStatementsFollowANewDictionary) {
    RawDriver d;
    ASSERT_TRUE(d.started());
    const uint32_t s = session_with_table(d);
    ASSERT_EQ(d.update(s, "tcart001", 1, kGoods, {{kInsert, 0, goods("A1", 1, 1, 1)}}).code,
              DRV_REPLY_OK);
    ASSERT_EQ(d.update(s, "tcart001", 1, kGoods, {{kDelete, 0, goods("A1", 1, 1, 1)}}).code,
              DRV_REPLY_OK);
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    // The empty table takes a layout with one more column.
    std::vector<Column> wider = kGoods;
    wider.push_back({"origin", 3, 22, 6, 1});
    ASSERT_EQ(d.define(dd_info(s, "tcart001", 1, wider, kGoodsKeys)), DRV_REPLY_OK);
    const UpdateReply r =
        d.update(s, "tcart001", 1, wider, {{kInsert, 0, goods("B2", 2, 2, 2) + "NL "}});
    EXPECT_EQ(r.code, DRV_REPLY_OK) << r.text;
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    Database db(database());
    EXPECT_EQ(db.query("SELECT code, origin FROM tcart001_001"), "B2|NL");
}

// The resident memory of a process in kB, from /proc.
long resident_kb(uint32_t pid) {
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

// A batch of more bytes than a request may carry is read past and refused, and the connection
// goes on; the driver takes memory for the bytes that arrived, not for the length announced.
TEST_F(DriverWrites, OversizeBatchIsRefusedAndTheConnectionGoesOn) {
    RawDriver d;
    ASSERT_TRUE(d.started());
    uint32_t pid = 0;
    ASSERT_EQ(d.attach_server("", &pid), DRV_REPLY_OK);
    const uint32_t s = session_with_table(d);
    const uint32_t limit = 1u << 28;
    // Two tables whose row stores together pass the limit by one byte.
    const std::string mib(1u << 20, '\0');
    std::string name8 = "tcart001";
    const long before = resident_kb(pid);
    d.send(
        Bytes().u8(DRV_EXE_UPDATE).u32(s).u16(2).raw(name8).u16(1).u32(limit / 2).u32(1).bytes());
    d.send(mib);
    // The driver holds what arrived (1 MiB), not what was announced (128 MiB): its growth is
    // measured, since its size at rest differs by build (the sanitizers' own memory).
    EXPECT_LT(resident_kb(pid) - before, 32 * 1024);
    for (uint32_t sent = mib.size(); sent < limit / 2; sent += mib.size()) d.send(mib);
    d.send(Bytes().raw(name8).u16(1).u32(limit / 2 + 1).u32(1).bytes());
    for (uint32_t sent = 0; sent < limit / 2; sent += mib.size()) d.send(mib);
    d.send(std::string(1, '\0'));
    EXPECT_EQ(d.update_reply().code, DRV_REPLY_TOO_LARGE);
    // What was kept of the refused batch is given back (the sanitizers keep freed memory a while).
    if (!zdbtest::sanitized()) {
        EXPECT_LT(resident_kb(pid), 64 * 1024);
    }
    // The next request is answered in step.
    const std::string echo = "still here";
    d.send(Bytes().u8(DRV_EXE_SYSTEM).u32(DRV_SYS_ECHO).u16(echo.size()).raw(echo).bytes());
    EXPECT_EQ(d.read(2), std::string("\0\x0a", 2));
    EXPECT_EQ(d.read(echo.size()), echo);
    EXPECT_EQ(d.code(), DRV_REPLY_OK);
    uint32_t rows = 9;
    EXPECT_EQ(d.table(s, "tcart001", 1, kNrRows, 0, &rows), DRV_REPLY_OK);
    EXPECT_EQ(rows, 0u);
}

// A batch on more tables than an update reply can list as missing: the driver lists what the
// reply holds, and the next repeat lists the rest.
TEST_F(DriverWrites, MissingDictionariesOfABatchAreListedAsFarAsTheReplyHolds) {
    RawDriver d;
    ASSERT_TRUE(d.started());
    int32_t rc = -1;
    const uint32_t s = d.attach_session("many", &rc);
    const auto name = [](unsigned i) {
        char text[16];
        std::snprintf(text, sizeof text, "tz%06u", i);
        return std::string(text);
    };
    constexpr unsigned kTables = 300;
    Bytes batch;
    batch.u8(DRV_EXE_UPDATE).u32(s).u16(kTables);
    for (unsigned i = 0; i < kTables; ++i) {
        uint32_t rows = 0;
        const std::string store =
            row_store(kGoods, {{kInsert, 0, goods("A" + std::to_string(i), 1, 1, 1)}}, &rows);
        batch.raw(name(i)).u16(1).u32(store.size()).u32(rows).raw(store);
    }
    d.send(batch.bytes());
    // Each reply lists what is still missing, from the first table on.
    unsigned defined = 0;
    for (const uint32_t expected : {256u, 44u}) {
        const int32_t reply = d.code();
        ASSERT_EQ(reply, DRV_REPLY_NO_DD);
        ASSERT_EQ(d.u32(), expected);
        const std::string list = d.read(10 * expected);
        EXPECT_EQ(list.substr(0, 8), name(defined));
        for (uint32_t i = 0; i < expected; ++i, ++defined) {
            ASSERT_EQ(d.define(dd_info(s, name(defined), 1, kGoods, kGoodsKeys)), DRV_REPLY_OK);
            ASSERT_EQ(d.table(s, name(defined), 1, kCreateTable), DRV_REPLY_OK);
        }
        d.send(Bytes().u8(DRV_EXE_UPDATE).u32(s).u16(0).bytes());
    }
    EXPECT_EQ(d.code(), DRV_REPLY_OK);
    EXPECT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    Database db(database());
    EXPECT_EQ(db.query("SELECT code FROM tz000299_001"), "A299");
}

}  // namespace

// A session set read only (database command 2) is refused every write, an update batch or a
// table command, with 204 and nothing stored, while it reads on; its commit or abort ends the
// mode, and another session writes meanwhile.
TEST_F(DriverWrites, ASessionSetReadOnlyWritesNothingUntilItsTransactionEnds) {
    RawDriver d;
    ASSERT_TRUE(d.started());
    const uint32_t s = session_with_table(d);
    RawDriver o;
    ASSERT_TRUE(o.started());
    const uint32_t other = session_with_table(o, "other", false);
    ASSERT_EQ(d.update(s, "tcart001", 1, kGoods, {{kInsert, 0, goods("A1", 1, 1, 1)}}).code,
              DRV_REPLY_OK);
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    Database db(database());
    for (const uint32_t end : {DRV_DB_COMMIT, DRV_DB_ABORT}) {
        SCOPED_TRACE(end);
        ASSERT_EQ(d.database(s, 0x8000 | DRV_DB_SET_READONLY), DRV_REPLY_OK);
        EXPECT_EQ(d.update(s, "tcart001", 1, kGoods, {{kInsert, 0, goods("B2", 1, 1, 1)}}).code,
                  DRV_REPLY_READ_ONLY);
        EXPECT_EQ(d.table(s, "tcart001", 1, kClearTable), DRV_REPLY_READ_ONLY);
        EXPECT_EQ(d.table(s, "tcart001", 1, kNrRows), DRV_REPLY_OK);
        EXPECT_EQ(o.update(other, "tcart001", 1, kGoods, {{kInsert, 0, goods("C3", 1, 1, 1)}}).code,
                  DRV_REPLY_OK);
        EXPECT_EQ(o.database(other, DRV_DB_ABORT), DRV_REPLY_OK);
        EXPECT_EQ(d.database(s, end), DRV_REPLY_OK);
        EXPECT_EQ(db.query("SELECT code FROM tcart001_001"), "A1");
    }
    ASSERT_EQ(d.update(s, "tcart001", 1, kGoods, {{kInsert, 0, goods("B2", 1, 1, 1)}}).code,
              DRV_REPLY_OK);
    EXPECT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    EXPECT_EQ(db.query("SELECT code FROM tcart001_001 ORDER BY code"), "A1;B2");
}
