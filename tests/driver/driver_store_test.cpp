// The driver's tables in SQLite, with the driver spoken to in raw request bytes built here by hand
// (not with the library's encoders): a dictionary is recorded and create_table makes its table per
// physical company, a table the connection has no dictionary for is answered 513, the company map
// of the client's stamp is asked for with 519 and decides the physical company, a table that
// holds rows is never changed by a dictionary, and the table commands work on the session's
// transaction.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbclient/ipc_conn.h"
#include "platform/al_env.h"
#include "platform/al_init.h"
#include "platform/al_stream.h"
#include "platform/al_user.h"
#include "servers/driver/driver_codes.h"
#include "support/child_process.h"
#include "support/driver_database.h"
#include "support/khu_root.h"
#include "support/raw_driver.h"
#include "zdb_khu.h"

using namespace zdbtest;
using namespace std::string_literals;

namespace {

TEST_F(DriverStore, CreateTableMakesTheTableOfTheDictionaryAndUnknownTablesAreAnswered513) {
    RawDriver d;
    ASSERT_TRUE(d.started());
    int32_t rc = -1;
    const uint32_t s = d.attach_session("raw", &rc);
    ASSERT_EQ(rc, DRV_REPLY_OK);

    std::string missing;
    EXPECT_EQ(d.read_row(s, "tcart001", 1, &missing), DRV_REPLY_NO_DD);
    EXPECT_EQ(missing, "tcart001\0\1"s);
    EXPECT_EQ(d.table(s, "tcart001", 1, kCreateTable), DRV_REPLY_NO_DD);

    EXPECT_EQ(d.define(dd_info(s, "tcart001", 1, kArticle, kArticleKeys)), DRV_REPLY_OK);
    // The dictionary is there now: the read gets past it to the key, and an empty key image is
    // not one of key 1.
    EXPECT_EQ(d.read_row(s, "tcart001", 1, &missing), DRV_REPLY_BAD_KEY);
    // Another company is another dictionary.
    EXPECT_EQ(d.read_row(s, "tcart001", 2, &missing), DRV_REPLY_NO_DD);
    EXPECT_EQ(missing, "tcart001\0\2"s);

    Database db(database());
    ASSERT_TRUE(db.open());
    EXPECT_EQ(db.query("PRAGMA journal_mode"), "wal");
    // The dictionary alone makes no table; create_table does, once.
    EXPECT_EQ(db.query("SELECT count(*) FROM pragma_table_info('tcart001_001')"), "0");
    EXPECT_EQ(d.table(s, "tcart001", 1, kCreateTable), DRV_REPLY_OK);
    EXPECT_EQ(d.table(s, "tcart001", 1, kCreateTable), DRV_REPLY_TABLE_EXISTS);
    EXPECT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    EXPECT_EQ(db.query("SELECT name, type FROM pragma_table_info('tcart001_001') ORDER BY cid"),
              "code|TEXT;price|REAL;stock|INTEGER;sizes#1|INTEGER;sizes#2|INTEGER");
    EXPECT_EQ(db.query("SELECT name, \"unique\" FROM pragma_index_list('tcart001_001') "
                       "WHERE origin = 'c' ORDER BY name"),
              "tcart001_001_k1|1;tcart001_001_k2|0");
    EXPECT_EQ(db.query("SELECT name FROM pragma_index_info('tcart001_001_k2') ORDER BY seqno"),
              "stock;code");
    // The dictionary's record is in the catalog file.
    Database catalog(catalog_file());
    EXPECT_EQ(catalog.query("SELECT table_name, company, sqlite_name FROM zdb_catalog"),
              "tcart001|1|tcart001_001");

    // A second connection (a second driver process on the same file) sends its dictionaries
    // again, and the table stays as it is.
    RawDriver other;
    ASSERT_TRUE(other.started());
    const uint32_t s2 = other.attach_session("other", &rc);
    EXPECT_EQ(other.read_row(s2, "tcart001", 1, &missing), DRV_REPLY_NO_DD);
    ASSERT_TRUE(db.query("INSERT INTO tcart001_001 VALUES('a', 1.5, 3, 1, 2)").empty());
    EXPECT_EQ(other.define(dd_info(s2, "tcart001", 1, kArticle, kArticleKeys)), DRV_REPLY_OK);
    EXPECT_EQ(db.query("SELECT code, stock FROM tcart001_001"), "a|3");
}

// The connections a process holds to a file.
int connections_to(uint32_t pid, const std::string &file) {
    int n = 0;
    std::error_code ec;
    for (const auto &fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        if (std::filesystem::read_symlink(fd.path(), ec) == file) ++n;
    return n;
}

TEST_F(DriverStore, EverySessionHasItsOwnConnectionToTheDatabase) {
    khu.write("lib/defaults/informix1", "driver_max_sessions: 2\n");
    RawDriver d;
    ASSERT_TRUE(d.started());
    uint32_t pid = 0;
    ASSERT_EQ(d.attach_server("", &pid), DRV_REPLY_OK);
    EXPECT_EQ(connections_to(pid, database()), 1);
    int32_t rc = -1;
    const uint32_t first = d.attach_session("one", &rc);
    d.attach_session("two", &rc);
    EXPECT_EQ(connections_to(pid, database()), 3);
    d.send(Bytes().u8(DRV_DET_SESSION).u32(first).u8(2).bytes());
    EXPECT_EQ(d.code(), DRV_REPLY_OK);
    EXPECT_EQ(connections_to(pid, database()), 2);
}

TEST_F(DriverStore, CompanyMapOfTheStampIsAskedForAndDecidesThePhysicalCompany) {
    RawDriver d;
    ASSERT_TRUE(d.started());
    EXPECT_EQ(d.attach_server("root@host 1700000000"), DRV_REPLY_COMPNR);
    int32_t rc = -1;
    const uint32_t s = d.attach_session("mapped", &rc);
    EXPECT_NE(s, 0u);
    EXPECT_EQ(rc, DRV_REPLY_COMPNR);
    // Without the map the physical company is unknown: the dictionary is not taken.
    EXPECT_EQ(d.define(dd_info(s, "tcart001", 5, kArticle, kArticleKeys)), DRV_REPLY_COMPNR);

    // The module tcart keeps companies 5 and 6 in company 1; the table tcart002 has an entry of
    // its own that maps nothing, so its module's entry does not apply to it.
    d.send(Bytes()
               .u8(DRV_SEND_COMPNR)
               .str("root@host 1700000000")
               .u32(2)
               .str("tcart")
               .u32(1)
               .u16(1)
               .u16(2)
               .u16(5)
               .u16(6)
               .str("tcart002")
               .u32(0)
               .bytes());
    EXPECT_EQ(d.code(), DRV_REPLY_OK);

    EXPECT_EQ(d.define(dd_info(s, "tcart001", 5, kArticle, kArticleKeys)), DRV_REPLY_OK);
    EXPECT_EQ(d.define(dd_info(s, "tcart001", 6, kArticle, kArticleKeys)), DRV_REPLY_OK);
    EXPECT_EQ(d.define(dd_info(s, "tcart001", 7, kArticle, kArticleKeys)), DRV_REPLY_OK);
    EXPECT_EQ(d.define(dd_info(s, "tcart002", 5, kArticle, kArticleKeys)), DRV_REPLY_OK);
    std::string missing;
    EXPECT_EQ(d.read_row(s, "tcart001", 6, &missing), DRV_REPLY_BAD_KEY);

    Database db(database());
    ASSERT_TRUE(db.open());
    EXPECT_EQ(
        Database(catalog_file()).query("SELECT sqlite_name FROM zdb_catalog ORDER BY sqlite_name"),
        "tcart001_001;tcart001_007;tcart002_005");

    // The map stays in the database: the next driver knows it at once.
    RawDriver next;
    ASSERT_TRUE(next.started());
    EXPECT_EQ(next.attach_server("root@host 1700000000"), DRV_REPLY_OK);
    EXPECT_EQ(next.attach_server("root@host 1800000000"), DRV_REPLY_COMPNR);

    // A map whose environment text is longer than a stamp is known by the stamp's cut of it.
    RawDriver far;
    ASSERT_TRUE(far.started());
    EXPECT_EQ(far.attach_server(std::string(255, 'r')), DRV_REPLY_COMPNR);
    const uint32_t s3 = far.attach_session("far", &rc);
    far.send(Bytes().u8(DRV_SEND_COMPNR).str(std::string(300, 'r')).u32(0).bytes());
    EXPECT_EQ(far.code(), DRV_REPLY_OK);
    EXPECT_EQ(far.define(dd_info(s3, "tcart009", 1, kArticle, kArticleKeys)), DRV_REPLY_OK);
}

// A driver keeps what its reads by key found out (statement, physical company) from one read to
// the next; a map changed since, by another driver or by itself, still decides the next read.
TEST_F(DriverStore, ReadsByKeyFollowTheCompanyMapWhoeverChangesIt) {
    const std::string stamp = "root@host 1700000000";
    RawDriver d;
    ASSERT_TRUE(d.started());
    EXPECT_EQ(d.attach_server(stamp), DRV_REPLY_COMPNR);
    int32_t rc = -1;
    const uint32_t s = d.attach_session("reader", &rc);
    ASSERT_NE(s, 0u);
    ASSERT_EQ(d.send_map(stamp, "", 0, {}), DRV_REPLY_OK);
    for (unsigned company : {1u, 5u}) {
        ASSERT_EQ(d.define(dd_info(s, "tcart001", company, kArticle, kArticleKeys)), DRV_REPLY_OK);
        ASSERT_EQ(d.table(s, "tcart001", company, kCreateTable), DRV_REPLY_OK);
    }
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    Database db(database());
    ASSERT_TRUE(db.open());
    ASSERT_EQ(db.query("INSERT INTO tcart001_001(code, stock) VALUES('A1', 100)"), "");
    ASSERT_EQ(db.query("INSERT INTO tcart001_005(code, stock) VALUES('A1', 500)"), "");
    const std::string key = "A1    ";
    // The stock of the row found: a long, big-endian at offset 14 of the record.
    auto stock_of = [&](unsigned company) {
        std::string row;
        const int32_t reply = d.read_key(s, "tcart001", company, key, &row);
        if (reply != DRV_REPLY_OK || row.size() != 22) return -reply;
        const auto *p = reinterpret_cast<const unsigned char *>(row.data()) + 14;
        return static_cast<int32_t>((uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
    };
    EXPECT_EQ(stock_of(5), 500);
    EXPECT_EQ(stock_of(5), 500);

    // The driver itself maps company 5 of the module onto company 1.
    ASSERT_EQ(d.send_map(stamp, "tcart", 1, {5}), DRV_REPLY_OK);
    EXPECT_EQ(stock_of(5), 100);
    EXPECT_EQ(stock_of(1), 100);

    // Rows written elsewhere in between do not change where the reads go.
    ASSERT_EQ(db.query("UPDATE tcart001_001 SET stock = 101"), "");
    EXPECT_EQ(stock_of(5), 101);

    // Another driver takes the map back.
    RawDriver other;
    ASSERT_TRUE(other.started());
    EXPECT_EQ(other.attach_server(stamp), DRV_REPLY_OK);
    ASSERT_EQ(other.send_map(stamp, "", 0, {}), DRV_REPLY_OK);
    EXPECT_EQ(stock_of(5), 500);
    EXPECT_EQ(stock_of(1), 101);
}

// A driver keeps the physical companies its statements and table commands found; a map replaced
// under the same stamp, by another driver or by itself, decides the next command at once.
TEST_F(DriverStore, TableCommandsFollowAMapReplacedUnderTheSameStamp) {
    const std::string stamp = "root@host 1700000000";
    RawDriver d;
    ASSERT_TRUE(d.started());
    d.attach_server(stamp);
    int32_t rc = -1;
    const uint32_t s = d.attach_session("maker", &rc);
    ASSERT_NE(s, 0u);
    // Company 5 of the module is kept in company 1: the table is tcart001_001.
    ASSERT_EQ(d.send_map(stamp, "tcart", 1, {5}), DRV_REPLY_OK);
    ASSERT_EQ(d.define(dd_info(s, "tcart001", 5, kArticle, kArticleKeys)), DRV_REPLY_OK);
    ASSERT_EQ(d.table(s, "tcart001", 5, kCreateTable), DRV_REPLY_OK);
    EXPECT_EQ(d.table(s, "tcart001", 5, kCreateTable), DRV_REPLY_TABLE_EXISTS);
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);

    // Another driver replaces the map with one that maps nothing: company 5 is its own.
    RawDriver other;
    ASSERT_TRUE(other.started());
    EXPECT_EQ(other.attach_server(stamp), DRV_REPLY_OK);
    ASSERT_EQ(other.send_map(stamp, "", 0, {}), DRV_REPLY_OK);
    ASSERT_EQ(d.define(dd_info(s, "tcart001", 5, kArticle, kArticleKeys)), DRV_REPLY_OK);
    EXPECT_EQ(d.table(s, "tcart001", 5, kCreateTable), DRV_REPLY_OK);
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);

    // The driver itself maps company 5 onto company 1 again.
    ASSERT_EQ(d.send_map(stamp, "tcart", 1, {5}), DRV_REPLY_OK);
    EXPECT_EQ(d.table(s, "tcart001", 5, kCreateTable), DRV_REPLY_TABLE_EXISTS);
    EXPECT_EQ(Database(database())
                  .query("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                         "name LIKE 'tcart%' ORDER BY name"),
              "tcart001_001;tcart001_005");
}

// Companies that a map keeps in one physical company read one table: dropped through one of
// them and made again through the other, it is read again through both.
TEST_F(DriverStore, CompaniesMappedOntoOneTableReadItThroughADropAndARemake) {
    const std::string stamp = "root@host 1700000000";
    RawDriver d;
    ASSERT_TRUE(d.started());
    d.attach_server(stamp);
    int32_t rc = -1;
    const uint32_t s = d.attach_session("shared", &rc);
    ASSERT_NE(s, 0u);
    ASSERT_EQ(d.send_map(stamp, "tcart", 1, {5, 6}), DRV_REPLY_OK);
    for (unsigned company : {5u, 6u})
        ASSERT_EQ(d.define(dd_info(s, "tcart001", company, kArticle, kArticleKeys)), DRV_REPLY_OK);
    ASSERT_EQ(d.table(s, "tcart001", 5, kCreateTable), DRV_REPLY_OK);
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    Database db(database());
    ASSERT_TRUE(db.open());
    ASSERT_EQ(db.query("INSERT INTO tcart001_001(code, stock) VALUES('A1', 100)"), "");
    std::string row;
    for (unsigned company : {5u, 6u}) {
        EXPECT_EQ(d.read_key(s, "tcart001", company, "A1    ", &row), DRV_REPLY_OK);
        EXPECT_EQ(row.substr(0, 2), "A1");
    }
    ASSERT_EQ(d.table(s, "tcart001", 5, kDropTable), DRV_REPLY_OK);
    EXPECT_EQ(d.read_key(s, "tcart001", 5, "A1    ", &row), DRV_REPLY_NO_TABLE);
    ASSERT_EQ(d.table(s, "tcart001", 6, kCreateTable), DRV_REPLY_OK);
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    ASSERT_EQ(db.query("INSERT INTO tcart001_001(code, stock) VALUES('B2', 7)"), "");
    for (unsigned company : {6u, 5u}) {
        EXPECT_EQ(d.read_key(s, "tcart001", company, "B2    ", &row), DRV_REPLY_OK);
        EXPECT_EQ(row.substr(0, 2), "B2");
        EXPECT_EQ(d.read_key(s, "tcart001", company, "A1    ", &row), 111);
    }
}

// A text of a request is taken up to its NUL however the bytes arrive, at most as long as its
// field allows; a longer one makes the driver close the connection.
TEST_F(DriverStore, TextsOfRequestsAreTakenUpToTheirLimit) {
    RawDriver d;
    ASSERT_TRUE(d.started());
    d.attach_server("");
    int32_t rc = -1;
    const uint32_t s = d.attach_session("texts", &rc);
    ASSERT_NE(s, 0u);
    std::string missing;
    EXPECT_EQ(d.read_row(s, "tcart001", 3, &missing), DRV_REPLY_NO_DD);
    EXPECT_EQ(missing, "tcart001\0\3"s);

    // The table name cut in two pieces, sent apart.
    const std::string request =
        Bytes().u8(DRV_EXE_ROW_CNTR).u32(s).str("tcart002").u16(4).u32(0).u16(0).bytes();
    d.send(request.substr(0, 8));
    usleep(10000);
    d.send(request.substr(8));
    EXPECT_EQ(d.read(2), "\0\0"s);
    EXPECT_EQ(d.code(), DRV_REPLY_NO_DD);
    EXPECT_EQ(d.u32(), 1u);
    EXPECT_EQ(d.read(10), "tcart002\0\4"s);

    // Nine characters where eight are the most: the driver goes, and the library ends a process
    // whose connection is lost, so the request is sent from a child.
    const ChildResult r = run_in_child([&] {
        d.send(Bytes().u8(DRV_EXE_ROW_CNTR).u32(s).str("tcart0011").u16(1).u32(0).u16(0).bytes());
        d.read(2);
        std::printf("answered\n");
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
}

TEST_F(DriverStore, TableThatHoldsRowsIsNeverChangedByADictionary) {
    RawDriver d;
    ASSERT_TRUE(d.started());
    int32_t rc = -1;
    const uint32_t s = d.attach_session("raw", &rc);
    for (const char *table : {"tcart001", "tcart003"}) {
        ASSERT_EQ(d.define(dd_info(s, table, 1, kArticle, kArticleKeys)), DRV_REPLY_OK);
        ASSERT_EQ(d.table(s, table, 1, kCreateTable), DRV_REPLY_OK);
    }
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    Database db(database());
    ASSERT_TRUE(db.open());
    ASSERT_TRUE(db.query("INSERT INTO tcart001_001 VALUES('a', 1.5, 3, 1, 2)").empty());

    // The same tables with the stock column widened to a double.
    std::vector<Column> wider = kArticle;
    wider[2] = {"stock", 8, 14, 5, 1};
    wider[3].offset = 22;
    EXPECT_EQ(d.define(dd_info(s, "tcart001", 1, wider, kArticleKeys)), DRV_REPLY_TABLE_CHANGED);
    EXPECT_EQ(db.query("SELECT type FROM pragma_table_info('tcart001_001') WHERE name='stock'"),
              "INTEGER");
    EXPECT_EQ(db.query("SELECT code, stock FROM tcart001_001"), "a|3");
    // The empty one takes the new layout.
    EXPECT_EQ(d.define(dd_info(s, "tcart003", 1, wider, kArticleKeys)), DRV_REPLY_OK);
    EXPECT_EQ(db.query("SELECT type FROM pragma_table_info('tcart003_001') WHERE name='stock'"),
              "REAL");

    // Dictionaries the store cannot hold: an unknown column type, a name that is no plain name.
    EXPECT_EQ(d.define(dd_info(s, "tcart004", 1, {{"code", 6, 0, 0, 1}}, {})),
              DRV_REPLY_DD_CORRUPT);
    EXPECT_EQ(d.define(dd_info(s, "tc\"x;001", 1, kArticle, kArticleKeys)), DRV_REPLY_DD_CORRUPT);
    EXPECT_EQ(Database(catalog_file()).query("SELECT count(*) FROM zdb_catalog"), "2");
}

TEST_F(DriverStore, TableCommandsWorkInTheSessionsTransaction) {
    RawDriver d;
    ASSERT_TRUE(d.started());
    int32_t rc = -1;
    const uint32_t s = d.attach_session("raw", &rc);
    ASSERT_EQ(d.define(dd_info(s, "tcart001", 1, kArticle, kArticleKeys)), DRV_REPLY_OK);
    // Before create_table the table does not exist for any command.
    for (uint32_t word : {kNrRows, kClearTable, kLockTable, kDropTable, kCreateIndex})
        EXPECT_EQ(d.table(s, "tcart001", 1, word, 2), DRV_REPLY_NO_TABLE) << std::hex << word;
    ASSERT_EQ(d.table(s, "tcart001", 1, kCreateTable), DRV_REPLY_OK);
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    Database db(database());
    ASSERT_TRUE(db.open());
    ASSERT_EQ(db.query("INSERT INTO tcart001_001 VALUES('a', 1.5, 3, 1, 2), "
                       "('b', 2.5, 4, 1, 2)"),
              "");
    uint32_t rows = 99;
    EXPECT_EQ(d.table(s, "tcart001", 1, kNrRows, 0, &rows), DRV_REPLY_OK);
    EXPECT_EQ(rows, 2u);

    // A clear is the session's until it commits; an abort gives the rows back.
    EXPECT_EQ(d.table(s, "tcart001", 1, kClearTable), DRV_REPLY_OK);
    EXPECT_EQ(d.table(s, "tcart001", 1, kNrRows, 0, &rows), DRV_REPLY_OK);
    EXPECT_EQ(rows, 0u);
    EXPECT_EQ(db.query("SELECT count(*) FROM tcart001_001"), "2");
    EXPECT_EQ(d.database(s, DRV_DB_ABORT), DRV_REPLY_OK);
    EXPECT_EQ(d.table(s, "tcart001", 1, kNrRows, 0, &rows), DRV_REPLY_OK);
    EXPECT_EQ(rows, 2u);

    // A lock holds until the transaction ends: another driver's lock that does not wait is
    // refused meanwhile.
    RawDriver other;
    ASSERT_TRUE(other.started());
    const uint32_t s2 = other.attach_session("other", &rc);
    ASSERT_EQ(other.define(dd_info(s2, "tcart001", 1, kArticle, kArticleKeys)), DRV_REPLY_OK);
    EXPECT_EQ(d.table(s, "tcart001", 1, kLockTable), DRV_REPLY_OK);
    EXPECT_EQ(other.table(s2, "tcart001", 1, kLockNoWait), DRV_REPLY_TABLE_LOCKED);
    EXPECT_EQ(d.table(s, "tcart001", 1, kClearTable), DRV_REPLY_OK);
    EXPECT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    EXPECT_EQ(db.query("SELECT count(*) FROM tcart001_001"), "0");
    EXPECT_EQ(other.table(s2, "tcart001", 1, kLockNoWait), DRV_REPLY_OK);
    EXPECT_EQ(other.database(s2, DRV_DB_ABORT), DRV_REPLY_OK);

    // Indexes by key number.
    const auto indexes = [&db] {
        return db.query("SELECT name FROM pragma_index_list('tcart001_001') ORDER BY name");
    };
    EXPECT_EQ(d.table(s, "tcart001", 1, kCreateIndex, 2), DRV_REPLY_INDEX_EXISTS);
    EXPECT_EQ(d.table(s, "tcart001", 1, kDropIndex, 2), DRV_REPLY_OK);
    EXPECT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    EXPECT_EQ(indexes(), "tcart001_001_k1");
    EXPECT_EQ(d.table(s, "tcart001", 1, kDropIndex, 2), DRV_REPLY_NO_INDEX);
    EXPECT_EQ(d.table(s, "tcart001", 1, kCreateIndex, 3), DRV_REPLY_BAD_KEY);
    EXPECT_EQ(d.table(s, "tcart001", 1, kCreateIndex, 2), DRV_REPLY_OK);
    EXPECT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    EXPECT_EQ(indexes(), "tcart001_001_k1;tcart001_001_k2");

    // A drop is the session's until it commits: the lock's transaction goes on through it.
    const auto tables = [&db] {
        return db.query("SELECT count(*) FROM sqlite_master WHERE name LIKE 'tcart001_001%'");
    };
    EXPECT_EQ(d.table(s, "tcart001", 1, kLockNoWait, 1), DRV_REPLY_OK);
    EXPECT_EQ(d.table(s, "tcart001", 1, kDropTable), DRV_REPLY_OK);
    EXPECT_EQ(tables(), "3");
    EXPECT_EQ(d.table(s, "tcart001", 1, kDropTable), DRV_REPLY_NO_TABLE);
    EXPECT_EQ(d.table(s, "tcart001", 1, kCreateTable), DRV_REPLY_OK);
    EXPECT_EQ(d.table(s, "tcart001", 1, kDropTable), DRV_REPLY_OK);
    EXPECT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    EXPECT_EQ(tables(), "0");
}

// Dictionaries the driver could not hold are refused with 512, and the driver goes on serving:
// the table stays without a dictionary, so that a request on it is answered 513.
TEST_F(DriverStore, DictionaryTheDriverCannotHoldIsRefusedAndTheDriverGoesOn) {
    RawDriver d;
    ASSERT_TRUE(d.started());
    int32_t rc = -1;
    const uint32_t s = d.attach_session("dictionaries", &rc);
    const struct {
        const char *what;
        std::vector<Column> columns;
    } cases[] = {
        {"zero-size number in key 1", {{"code", 0, 0, 3, 1}, {"name", 10, 0, 6, 1}}},
        {"short of two bytes", {{"code", 4, 0, 2, 1}}},
        {"double of four bytes", {{"code", 4, 0, 5, 1}}},
        {"array not of its depth", {{"code", 5, 0, 2, 2}}},
        {"text of no bytes", {{"code", 0, 0, 6, 1}}},
        {"column past byte 65535", {{"code", 4, 0, 3, 1}, {"name", 100, 65500, 6, 1}}},
        {"combined type as a column", {{"code", 4, 0, 13, 1}}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(d.define(dd_info(s, "tcart001", 1, c.columns, {{1, 0, {0}}})),
                  DRV_REPLY_DD_CORRUPT)
            << c.what;
        std::string missing;
        EXPECT_EQ(d.read_row(s, "tcart001", 1, &missing), DRV_REPLY_NO_DD) << c.what;
    }
    // The largest row a reply carries is a row like any other.
    const std::vector<Column> widest = {{"code", 4, 0, 3, 1}, {"name", 35, 65500, 6, 1}};
    ASSERT_EQ(d.define(dd_info(s, "tcart001", 1, widest, {{1, 0, {0}}})), DRV_REPLY_OK);
    ASSERT_EQ(d.table(s, "tcart001", 1, kCreateTable), DRV_REPLY_OK);
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    Database db(database());
    ASSERT_EQ(db.query("INSERT INTO tcart001_001 VALUES(1, 'far')"), "");
    std::string row;
    EXPECT_EQ(d.read_key(s, "tcart001", 1, std::string("\0\0\0\1", 4), &row), DRV_REPLY_OK);
    EXPECT_EQ(row.size(), 65535u);
    EXPECT_EQ(row.substr(65500, 4), "far ");
}

}  // namespace

// Key indexes of texts are in the order the driver compares and sorts texts in: a query in key
// order reads the index instead of sorting the table. A file whose indexes of texts are in byte
// order (as an earlier driver made them) keeps its rows and gets its indexes remade, unless
// the rows break a unique key in the new order.
TEST_F(DriverStore, KeyIndexesOfTextsFollowTheDriversTextOrder) {
    RawDriver d;
    ASSERT_TRUE(d.started());
    int32_t rc = -1;
    const uint32_t s = d.attach_session("raw", &rc);
    for (const char *table : {"tcart001", "tcart003"}) {
        ASSERT_EQ(d.define(dd_info(s, table, 1, kArticle, kArticleKeys)), DRV_REPLY_OK);
        ASSERT_EQ(d.table(s, table, 1, kCreateTable), DRV_REPLY_OK);
    }
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    Database db(database());
    ASSERT_TRUE(db.open());
    const std::string key_order =
        "SELECT code FROM tcart001_001 WHERE code COLLATE TSS > '' ORDER BY code COLLATE TSS";
    const std::string plan = db.query("EXPLAIN QUERY PLAN " + key_order);
    EXPECT_NE(plan.find("SEARCH tcart001_001 USING COVERING INDEX tcart001_001_k1 (code>?)"),
              std::string::npos)
        << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;

    // Both tables as an earlier driver left them: indexes in byte order, rows in them. In
    // tcart003 the codes "a" and "a " are two keys in byte order and one in the driver's.
    for (const char *table : {"tcart001_001", "tcart003_001"}) {
        const std::string t = table;
        for (const char *key : {"_k1", "_k2"}) {
            const std::string index = t + key;
            std::string sql =
                db.query("SELECT sql FROM sqlite_master WHERE name = '" + index + "'");
            for (size_t at; (at = sql.find(" COLLATE TSS")) != std::string::npos;)
                sql.erase(at, 12);
            ASSERT_EQ(db.query("DROP INDEX \"" + index + "\""), "");
            ASSERT_EQ(db.query(sql), "");
        }
    }
    ASSERT_EQ(db.query("INSERT INTO tcart001_001 VALUES('b', 1, 1, 1, 1), ('a', 2, 2, 2, 2),"
                       " (char(97, 9), 3, 3, 3, 3)"),
              "");
    ASSERT_EQ(db.query("INSERT INTO tcart003_001 VALUES('a', 1, 1, 1, 1), ('a ', 2, 2, 2, 2)"), "");

    EXPECT_EQ(d.define(dd_info(s, "tcart001", 1, kArticle, kArticleKeys)), DRV_REPLY_OK);
    EXPECT_EQ(db.query("SELECT count(*) FROM sqlite_master WHERE tbl_name = 'tcart001_001' AND"
                       " sql LIKE '%COLLATE TSS%'"),
              "2");
    // A tab sorts before the end of a text.
    EXPECT_EQ(db.query(key_order), "a\t;a;b");
    std::string row;
    EXPECT_EQ(d.read_key(s, "tcart001", 1, "a     ", &row), DRV_REPLY_OK);
    EXPECT_EQ(row.substr(0, 6), "a     ");

    EXPECT_EQ(d.define(dd_info(s, "tcart003", 1, kArticle, kArticleKeys)), DRV_REPLY_STORE);
    EXPECT_EQ(db.query("SELECT code FROM tcart003_001 ORDER BY price"), "a;a ");
    EXPECT_EQ(db.query("SELECT count(*) FROM sqlite_master WHERE tbl_name = 'tcart003_001' AND"
                       " sql LIKE '%COLLATE TSS%'"),
              "0");
}
