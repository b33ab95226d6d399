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
#include "zdb_khu.h"

using namespace zdbtest;
using namespace std::string_literals;

namespace {

const std::string kDriver = ZDB_BINARY_DIR "/servers/driver/zdb_driver";

// Request bytes: big-endian integers, texts with their NUL.
class Bytes {
  public:
    Bytes &u8(unsigned v) {
        s_ += static_cast<char>(v & 0xff);
        return *this;
    }
    Bytes &u16(unsigned v) { return u8(v >> 8).u8(v); }
    Bytes &u32(uint32_t v) { return u16(v >> 16).u16(v); }
    Bytes &str(const std::string &t) {
        s_ += t;
        s_ += '\0';
        return *this;
    }
    Bytes &raw(const std::string &t) {
        s_ += t;
        return *this;
    }
    const std::string &bytes() const { return s_; }

  private:
    std::string s_;
};

struct Column {
    std::string name;
    unsigned size, offset, type, depth;
};

// DD_INFO_TABLE of a table without combined columns, groups or references. Keys: {number,
// duplicates, parts}.
struct Key {
    unsigned number, duplicates;
    std::vector<unsigned> parts;
};
std::string dd_info(uint32_t session, const std::string &name, unsigned company,
                    const std::vector<Column> &columns, const std::vector<Key> &keys) {
    Bytes b;
    std::string name9 = name;
    name9.resize(9, '\0');
    b.u8(DRV_DD_INFO_TABLE).u32(session).raw(name9);
    b.u16(columns.size()).u16(0).u16(keys.size()).u16(0).u16(company).u16(0).u16(0).u16(0);
    for (const Column &c : columns)
        b.str(c.name).u16(c.size).u16(c.offset).u8(c.type).u16(0).u8(c.depth).u8(0).u8(0);
    for (const Key &k : keys) {
        b.u8(k.number).u8(k.duplicates).u8(1).u16(k.parts.size());
        for (unsigned p : k.parts) b.u16(p);
    }
    return b.bytes();
}

const std::vector<Column> kArticle = {
    {"code", 6, 0, 6, 1}, {"price", 8, 6, 5, 1}, {"stock", 4, 14, 3, 1}, {"sizes", 4, 18, 2, 2}};
const std::vector<Key> kArticleKeys = {{1, 0, {0}}, {2, 1, {2, 0}}};

// A driver started from lib/ipc_info, with its two streams.
class RawDriver {
  public:
    RawDriver() {
        uint32_t flags = 0;
        started_ = ipc_start_driver("informix1", &flags, 0, nullptr, s_) == 0;
    }
    ~RawDriver() {
        if (s_[1] != nullptr) sclose(s_[1]);
        if (s_[0] != nullptr) sclose(s_[0]);
    }
    bool started() const { return started_; }

    void send(const std::string &bytes) {
        swrite(s_[1], bytes.data(), static_cast<long>(bytes.size()));
        sflush(s_[1]);
    }
    std::string read(size_t n) {
        std::string out(n, '\0');
        if (n > 0 && sread(s_[0], static_cast<long>(n), out.data()) != static_cast<long>(n))
            return "<short>";
        return out;
    }
    int32_t code() {
        const std::string b = read(4);
        if (b.size() != 4) return -99999;
        return static_cast<int32_t>((uint32_t{static_cast<uint8_t>(b[0])} << 24) |
                                    (uint32_t{static_cast<uint8_t>(b[1])} << 16) |
                                    (uint32_t{static_cast<uint8_t>(b[2])} << 8) |
                                    static_cast<uint8_t>(b[3]));
    }
    uint32_t u32() { return static_cast<uint32_t>(code()); }

    // ATT_SERVER with a company-map stamp; its reply code (the driver's pid into *pid).
    int32_t attach_server(const std::string &stamp, uint32_t *pid = nullptr) {
        send(Bytes()
                 .u8(DRV_ATT_SERVER)
                 .u32(1)
                 .u16(2)
                 .u16(2)
                 .u32(10)
                 .str("user1")
                 .str("7.6")
                 .str(stamp)
                 .str("/khu@host x informix1 ")
                 .u32(0)
                 .bytes());
        u32();  // max sessions
        const uint32_t driver = u32();
        if (pid != nullptr) *pid = driver;
        read(9);  // level, protocol, idle limit
        return code();
    }
    // ATT_SESSION; the session id (0 when refused) and the reply code.
    uint32_t attach_session(const std::string &name, int32_t *reply) {
        send(Bytes().u8(DRV_ATT_SESSION).str(name).bytes());
        const uint32_t id = u32();
        *reply = code();
        return id;
    }
    int32_t define(const std::string &request) {
        send(request);
        return code();
    }
    // EXE_TBL_CNTR: the reply code, the answer into *answer.
    int32_t table(uint32_t session, const std::string &name, unsigned company, uint32_t word,
                  uint32_t argument = 0, uint32_t *answer = nullptr) {
        send(Bytes()
                 .u8(DRV_EXE_TBL_CNTR)
                 .u32(session)
                 .str(name)
                 .u16(company)
                 .u32(word)
                 .u32(argument)
                 .u32(1)
                 .bytes());
        const uint32_t a = u32();
        if (answer != nullptr) *answer = a;
        const int32_t rc = code();
        if (rc == DRV_REPLY_NO_DD) read(10 * u32());
        return rc;
    }
    // EXE_DB_CNTR: the reply code.
    int32_t database(uint32_t session, uint32_t word) {
        send(Bytes().u8(DRV_EXE_DB_CNTR).u32(session).u32(word).u32(0).u32(0).u32(0).bytes());
        const int32_t rc = code();
        if ((word & 0xff) == DRV_DB_COMMIT) u32();  // the notification: -1
        return rc;
    }
    // EXE_ROW_CNTR with an empty key: the reply code and, for 513, the missing list.
    int32_t read_row(uint32_t session, const std::string &table, unsigned company,
                     std::string *missing) {
        send(Bytes()
                 .u8(DRV_EXE_ROW_CNTR)
                 .u32(session)
                 .str(table)
                 .u16(company)
                 .u32(0)
                 .u16(0)
                 .bytes());
        const std::string length = read(2);
        EXPECT_EQ(length, "\0\0"s);
        const int32_t rc = code();
        if (rc == DRV_REPLY_NO_DD) {
            const uint32_t n = u32();
            *missing = read(10 * n);
        }
        return rc;
    }

    // EXE_ROW_CNTR of an unlocked read by `key` (the key image): the reply code, the record
    // into *row.
    int32_t read_key(uint32_t session, const std::string &table, unsigned company,
                     const std::string &key, std::string *row) {
        send(Bytes()
                 .u8(DRV_EXE_ROW_CNTR)
                 .u32(session)
                 .str(table)
                 .u16(company)
                 .u32(0)
                 .u16(key.size())
                 .raw(key)
                 .bytes());
        const std::string length = read(2);
        *row = read((static_cast<uint8_t>(length[0]) << 8) | static_cast<uint8_t>(length[1]));
        return code();
    }
    // SEND_COMPNR of a map whose one entry `name` keeps the `logicals` in `physical` (no entry
    // when `name` is empty): the reply code.
    int32_t send_map(const std::string &stamp, const std::string &name, unsigned physical,
                     const std::vector<unsigned> &logicals) {
        Bytes b;
        b.u8(DRV_SEND_COMPNR).str(stamp);
        if (name.empty()) {
            b.u32(0);
        } else {
            b.u32(1).str(name).u32(1).u16(physical).u16(logicals.size());
            for (unsigned l : logicals) b.u16(l);
        }
        send(b.bytes());
        return code();
    }

  private:
    al_stream *s_[2] = {nullptr, nullptr};
    bool started_ = false;
};

class DriverStore : public KhuTest {
  protected:
    void SetUp() override {
        al_init("driver_store_test");
        set_khu(khu.path().c_str());
        set_khu_tmp((khu.path() + "/tmp").c_str());
        setenv("KHU_USER", "user1", 1);
        initVornUserName(0);
        ipc_info_forget();
        make_dirs(khu.at("bin"));
        std::filesystem::create_symlink(kDriver, khu.at("bin/zdb_driver"));
        khu.write("lib/ipc_info", "informix1 p ${KHU}/bin/zdb_driver\n");
    }
    void TearDown() override { ipc_info_forget(); }
    std::string database() const { return khu.at("db/informix1.sqlite"); }
};

// Command words of EXE_TBL_CNTR: the code with its flag word.
constexpr uint32_t kCreateIndex = 0xc001, kDropIndex = 0xc002, kCreateTable = 0xc004,
                   kClearTable = 0x6005, kDropTable = 0xc006, kLockTable = 0x6007,
                   kLockNoWait = 0x4007, kNrRows = 8;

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
    EXPECT_EQ(db.query("SELECT name, type FROM pragma_table_info('tcart001_001') ORDER BY cid"),
              "code|TEXT;price|REAL;stock|INTEGER;sizes#1|INTEGER;sizes#2|INTEGER");
    EXPECT_EQ(db.query("SELECT name, \"unique\" FROM pragma_index_list('tcart001_001') "
                       "WHERE origin = 'c' ORDER BY name"),
              "tcart001_001_k1|1;tcart001_001_k2|0");
    EXPECT_EQ(db.query("SELECT name FROM pragma_index_info('tcart001_001_k2') ORDER BY seqno"),
              "stock;code");
    EXPECT_EQ(db.query("SELECT table_name, company, sqlite_name FROM zdb_catalog"),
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
    EXPECT_EQ(db.query("SELECT sqlite_name FROM zdb_catalog ORDER BY sqlite_name"),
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
    EXPECT_EQ(db.query("SELECT count(*) FROM zdb_catalog"), "2");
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
    EXPECT_EQ(indexes(), "tcart001_001_k1");
    EXPECT_EQ(d.table(s, "tcart001", 1, kDropIndex, 2), DRV_REPLY_NO_INDEX);
    EXPECT_EQ(d.table(s, "tcart001", 1, kCreateIndex, 3), DRV_REPLY_BAD_KEY);
    EXPECT_EQ(d.table(s, "tcart001", 1, kCreateIndex, 2), DRV_REPLY_OK);
    EXPECT_EQ(indexes(), "tcart001_001_k1;tcart001_001_k2");

    // A drop ends the transaction the lock began: another connection sees the table gone.
    EXPECT_EQ(d.table(s, "tcart001", 1, kLockNoWait, 1), DRV_REPLY_OK);
    EXPECT_EQ(d.table(s, "tcart001", 1, kDropTable), DRV_REPLY_OK);
    EXPECT_EQ(db.query("SELECT count(*) FROM sqlite_master WHERE name LIKE 'tcart001_001%'"), "0");
    EXPECT_EQ(d.table(s, "tcart001", 1, kDropTable), DRV_REPLY_NO_TABLE);
    EXPECT_EQ(d.table(s, "tcart001", 1, kCreateTable), DRV_REPLY_OK);
}

}  // namespace
