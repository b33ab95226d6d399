// Several sessions on our driver's database, spoken to in raw request bytes: a driver program
// takes one session; while one session holds the write lock, the others read and record
// dictionaries without waiting, a session of the same driver is refused the lock at once, and a
// writer of another driver waits for the lock time-out, gets the lock error and loses nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "servers/driver/driver_codes.h"
#include "support/driver_database.h"
#include "support/raw_driver.h"

using namespace zdbtest;

namespace {

constexpr uint32_t kInsert = 1;

// A table of a four-byte key and a text.
const std::vector<Column> kNotes = {{"id", 4, 0, 3, 1}, {"note", 6, 4, 6, 1}};
const std::vector<Key> kNotesKeys = {{1, 0, {0}}};

std::string note(uint32_t id, const std::string &text) {
    std::string r;
    for (int shift = 24; shift >= 0; shift -= 8) r += static_cast<char>((id >> shift) & 0xff);
    r += text;
    r.resize(10, ' ');
    return r;
}

class DriverSessions : public DriverStore {
  protected:
    // A session on `d` with the dictionaries of tcart001 and tcart002 (company 1).
    uint32_t session(RawDriver &d, const char *name) {
        int32_t rc = -1;
        const uint32_t s = d.attach_session(name, &rc);
        EXPECT_EQ(rc, DRV_REPLY_OK);
        for (const char *table : {"tcart001", "tcart002"})
            EXPECT_EQ(d.define(dd_info(s, table, 1, kNotes, kNotesKeys)), DRV_REPLY_OK) << table;
        return s;
    }
    // Both tables made, with one committed row each.
    void make_tables(RawDriver &d, uint32_t s) {
        for (const char *table : {"tcart001", "tcart002"}) {
            ASSERT_EQ(d.table(s, table, 1, kCreateTable), DRV_REPLY_OK);
            ASSERT_EQ(d.update(s, table, 1, kNotes, {{kInsert, 0, note(1, "first")}}).code,
                      DRV_REPLY_OK);
        }
        ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    }
};

TEST_F(DriverSessions, DriverProgramTakesOneSessionUnlessToldOtherwise) {
    RawDriver d;
    ASSERT_TRUE(d.started());
    d.send(Bytes()
               .u8(DRV_ATT_SERVER)
               .u32(1)
               .u16(2)
               .u16(2)
               .u32(10)
               .str("user1")
               .str("7.6")
               .str("")
               .str("/khu@host x informix1 ")
               .u32(0)
               .bytes());
    EXPECT_EQ(d.u32(), 1u);  // max sessions
    d.read(13);
    EXPECT_EQ(d.code(), DRV_REPLY_OK);
    int32_t rc = -1;
    EXPECT_NE(d.attach_session("one", &rc), 0u);
    EXPECT_EQ(rc, DRV_REPLY_OK);
    EXPECT_EQ(d.attach_session("two", &rc), 0u);
    EXPECT_EQ(rc, DRV_REPLY_NO_RESOURCE);
}

// While a session of another driver holds the write lock, a session records dictionaries (of a
// table it reads first, and of a table not made yet) and reads committed rows without waiting;
// its write waits for the lock time-out and gets the lock error; after the commit the same
// batch goes through, and nothing of either session is lost.
TEST_F(DriverSessions, WriterOfAnotherDriverKeepsNobodyFromReadingAndLosesNothing) {
    khu.write("lib/defaults/informix1", "driver_lock_wait: 200\n");
    RawDriver first, second;
    ASSERT_TRUE(first.started() && second.started());
    const uint32_t a = session(first, "first");
    make_tables(first, a);
    ASSERT_EQ(first.update(a, "tcart001", 1, kNotes, {{kInsert, 0, note(2, "by a")}}).code,
              DRV_REPLY_OK);

    const uint32_t b = session(second, "second");
    EXPECT_EQ(second.define(dd_info(b, "tcart003", 1, kNotes, kNotesKeys)), DRV_REPLY_OK);
    std::string row;
    EXPECT_EQ(second.read_key(b, "tcart001", 1, note(1, "").substr(0, 4), &row), DRV_REPLY_OK);
    EXPECT_EQ(row, note(1, "first"));
    EXPECT_EQ(second.read_key(b, "tcart001", 1, note(2, "").substr(0, 4), &row), 111);

    const std::vector<Entry> batch = {{kInsert, 0, note(3, "by b")}};
    EXPECT_EQ(second.update(b, "tcart002", 1, kNotes, batch).code, DRV_REPLY_TABLE_LOCKED);
    EXPECT_EQ(second.table(b, "tcart002", 1, kLockTable), DRV_REPLY_TABLE_LOCKED);
    ASSERT_EQ(first.database(a, DRV_DB_COMMIT), DRV_REPLY_OK);
    EXPECT_EQ(second.update(b, "tcart002", 1, kNotes, batch).code, DRV_REPLY_OK);
    EXPECT_EQ(second.database(b, DRV_DB_COMMIT), DRV_REPLY_OK);

    Database db(database());
    EXPECT_EQ(db.query("SELECT id, note FROM tcart001_001 ORDER BY id"), "1|first;2|by a");
    EXPECT_EQ(db.query("SELECT id, note FROM tcart002_001 ORDER BY id"), "1|first;3|by b");
}

// A driver told to take several sessions: a session never waits for the lock another of its
// sessions holds (only this driver could end that transaction), and records dictionaries and
// reads meanwhile.
TEST_F(DriverSessions, SessionsOfOneDriverNeverWaitForEachOther) {
    khu.write("lib/defaults/informix1", "driver_max_sessions: 2\n");
    RawDriver d;
    ASSERT_TRUE(d.started());
    const uint32_t a = session(d, "first");
    make_tables(d, a);
    ASSERT_EQ(d.update(a, "tcart001", 1, kNotes, {{kInsert, 0, note(2, "by a")}}).code,
              DRV_REPLY_OK);
    const uint32_t b = session(d, "second");
    EXPECT_EQ(d.define(dd_info(b, "tcart003", 1, kNotes, kNotesKeys)), DRV_REPLY_OK);
    std::string row;
    EXPECT_EQ(d.read_key(b, "tcart002", 1, note(1, "").substr(0, 4), &row), DRV_REPLY_OK);
    for (uint32_t word : {kLockTable, kClearTable, kCreateTable})
        EXPECT_EQ(d.table(b, "tcart003", 1, word),
                  word == kCreateTable ? DRV_REPLY_TABLE_LOCKED : DRV_REPLY_NO_TABLE)
            << std::hex << word;
    EXPECT_EQ(d.update(b, "tcart002", 1, kNotes, {{kInsert, 0, note(3, "by b")}}).code,
              DRV_REPLY_TABLE_LOCKED);
    // The first session's transaction ends, and the second may write.
    ASSERT_EQ(d.database(a, DRV_DB_COMMIT), DRV_REPLY_OK);
    EXPECT_EQ(d.update(b, "tcart002", 1, kNotes, {{kInsert, 0, note(3, "by b")}}).code,
              DRV_REPLY_OK);
    EXPECT_EQ(d.database(b, DRV_DB_COMMIT), DRV_REPLY_OK);
    Database db(database());
    EXPECT_EQ(db.query("SELECT count(*) FROM tcart001_001"), "2");
    EXPECT_EQ(db.query("SELECT count(*) FROM tcart002_001"), "2");
}

}  // namespace
