// Row buffers of the row sources: the in-memory cache of row blocks, spilling to a temporary
// file, fixed and variable row layouts, relocation of grown rows and the sequential reader.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/ValueStore/SQLVSBuffer.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "dbclient/c_dbres.h"
#include "platform/al_env.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "support/log_capture.h"
#include "zdb_log.h"

namespace {

namespace fs = std::filesystem;

// A readable form of a value, so that rows compare as strings.
std::string Show(const SQLValueStore &v) {
    if (v.IsArray()) {
        std::string s = "[";
        for (int i = 0; i < v.GetCount(); ++i) s += (i ? "," : "") + Show(v.GetElement(i));
        return s + "]";
    }
    if (v.IsNull()) return "NULL";
    switch (v.GetType()) {
        case ZSQL_INTEGER:
            return "i" + std::to_string(v.GetInteger());
        case ZSQL_DATE:
            return "d" + std::to_string(v.GetDate());
        case ZSQL_INTERVAL_DAYS:
            return "id" + std::to_string(v.GetIntervalDays());
        case ZSQL_REAL:
            return "r" + std::to_string(v.GetReal());
        case ZSQL_TIMESTAMP:
            return "t" + std::to_string(v.GetTimestamp());
        case ZSQL_INTERVAL_SECONDS:
            return "is" + std::to_string(v.GetIntervalSeconds());
        case ZSQL_STRING:
            return "'" + std::string(v.GetString(), static_cast<size_t>(v.GetLength())) + "'";
        case ZSQL_ML_STRING:
            return std::string(v.GetLanguage()) + "'" +
                   std::string(v.GetString(), static_cast<size_t>(v.GetLength())) + "'";
        case ZSQL_RAW: {
            std::string s = "x";
            for (int i = 0; i < v.GetLength(); ++i) s += std::to_string(v.GetRaw()[i]) + ".";
            return s;
        }
    }
    return "?";
}

std::string ShowRow(const SQLValueStore *row, int n) {
    std::string s;
    for (int c = 0; c < n; ++c) s += (c ? " | " : "") + Show(row[c]);
    return s;
}

// Descriptors that live for the test; the buffer gets its own array of pointers to them.
struct Columns {
    std::vector<SQLColumnDescriptor> d;
    void Add(int type, int length, int kind = 1, int depth = 1) {
        d.emplace_back("c", type, length, 0, kind, SQLColumnDescriptor::kNullable, depth);
    }
    SQLColumnDescriptor **Array() {
        auto **a = new SQLColumnDescriptor *[d.size()];
        for (size_t i = 0; i < d.size(); ++i) a[i] = &d[i];
        return a;
    }
    int N() const { return static_cast<int>(d.size()); }
};

class SqlVSBuffer : public zdbtest::KhuTest {
  protected:
    void SetUp() override { set_khu_tmp(khu.at("tmp").c_str()); }
    // Spill files the temporary directory shows by name: none ever, since each loses its name as
    // soon as it is made.
    int SpillFiles() const {
        int n = 0;
        for (const auto &e : fs::directory_iterator(khu.at("tmp")))
            if (e.path().filename().string().rfind("sql", 0) == 0) ++n;
        return n;
    }
    // The spill files this process holds open, as /proc/self/fd paths (usable to stat the file).
    std::vector<std::string> OpenSpillFiles() const {
        std::vector<std::string> open;
        const std::string prefix = khu.at("tmp") + "/sql";
        for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const std::string target = fs::read_symlink(e.path(), ec).string();
            if (!ec && target.rfind(prefix, 0) == 0) open.push_back(e.path().string());
        }
        return open;
    }
    // Column INTEGER plus STRING(10) of the given kind.
    static void IntAndString(Columns &cols, int kind) {
        cols.Add(ZSQL_INTEGER, 4);
        cols.Add(ZSQL_STRING, 10, kind);
    }
    static void Append(SQLVSBuffer &b, int i, const std::string &s,
                       std::vector<SQLVSBufferId> *ids) {
        SQLValueStore v[2];
        v[0].SetInteger(i);
        v[1].SetString(static_cast<int>(s.size()), s.c_str());
        SQLVSBufferId id = b.AppendRow(v);
        if (ids) ids->push_back(id);
    }
};

// The cache holds vorn_sql_cacherows rows when that is above 1, else 71: the rows up to that
// number stay in memory, the next append spills the oldest.
TEST_F(SqlVSBuffer, TheAppendBeyondTheCacheSpillsAndEveryRowReadsBack) {
    struct Case {
        int32_t resource;
        int capacity;
    } cases[] = {{-1, 71}, {1, 71}, {2, 2}, {5, 5}};
    const int32_t saved = dbres_vorn_sql_cacherows;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.resource);
        dbres_vorn_sql_cacherows = c.resource;
        Columns cols;
        cols.Add(ZSQL_INTEGER, 4);
        SQLVSBuffer b(cols.N(), cols.Array());
        dbres_vorn_sql_cacherows = saved;
        ASSERT_EQ(b.CacheCapacity(), c.capacity);
        const int rows = c.capacity + 1;
        std::vector<SQLVSBufferId> ids;
        for (int i = 0; i < rows; ++i) {
            EXPECT_EQ(b.IsSpilled(), 0) << i;
            EXPECT_EQ(SpillFiles(), 0);
            SQLValueStore v;
            v.SetInteger(i * 3);
            ids.push_back(b.AppendRow(&v));
            EXPECT_EQ(ids.back().GetKind(), 0);
            EXPECT_EQ(ids.back().GetOffset(), i * 5);
        }
        EXPECT_EQ(b.IsSpilled(), 1);
        EXPECT_EQ(SpillFiles(), 0);
        EXPECT_EQ(OpenSpillFiles().size(), 1u);
        EXPECT_EQ(b.CachedBlocks(), c.capacity);
        // By id in reverse, then twice sequentially.
        for (int i = rows - 1; i >= 0; --i) EXPECT_EQ(b.GetRow(ids[i])[0].GetInteger(), i * 3);
        for (int pass = 0; pass < 2; ++pass) {
            b.Rewind();
            for (int i = 0; i < rows; ++i) {
                SQLValueStore *row = b.NextRow();
                ASSERT_NE(row, nullptr);
                EXPECT_EQ(row[0].GetInteger(), i * 3);
            }
            EXPECT_EQ(b.NextRowBlock(), nullptr);
            EXPECT_EQ(b.NextRow(), nullptr);
        }
    }
}

TEST_F(SqlVSBuffer, FixedRowsArePaddedToTheDescriptorLength) {
    Columns cols;
    IntAndString(cols, 1);
    SQLVSBuffer b(cols.N(), cols.Array());
    EXPECT_EQ(b.IsFixed(), 1);
    EXPECT_EQ(b.RowSize(), 15);
    std::vector<SQLVSBufferId> ids;
    Append(b, 5, "ab", &ids);
    SQLValueStore v[2];
    v[0].SetNull();
    v[1].SetString(2, "cd");
    ids.push_back(b.AppendRow(v));
    for (int i = 2; i < 80; ++i) Append(b, i, "row", &ids);
    ASSERT_EQ(b.IsSpilled(), 1);
    // The first row was written to the file as bitmap, big-endian 5, "ab" and 8 blanks. In the
    // second the NULL column has no bytes: "cd" follows the bitmap, and the last 4 bytes keep
    // what the first row left there.
    unsigned char bytes[30];
    b.SpillFile()->Seek(0);
    b.SpillFile()->Read(bytes, sizeof bytes);
    const unsigned char expected[30] = {0,   0,   0,   0,   5,   'a', 'b', ' ', ' ', ' ',
                                        ' ', ' ', ' ', ' ', ' ', 1,   'c', 'd', ' ', ' ',
                                        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));
    EXPECT_EQ(ShowRow(b.GetRow(ids[1]), 2), "NULL | 'cd        '");
    const SQLValueStore *row = b.GetRow(ids[0]);
    EXPECT_EQ(ShowRow(row, 2), "i5 | 'ab        '");
    EXPECT_EQ(row[1].GetLength(), 10);
}

TEST_F(SqlVSBuffer, VariableRowsTakeTheirSizePlusAHeader) {
    Columns cols;
    IntAndString(cols, 3);
    SQLVSBuffer b(cols.N(), cols.Array());
    EXPECT_EQ(b.IsFixed(), 0);
    SQLValueStore v[2];
    v[0].SetInteger(5);
    v[1].SetString(2, "ab");
    SQLValueStore *p[2] = {&v[0], &v[1]};
    EXPECT_EQ(b.VariableSize(p), 11);
    EXPECT_EQ(b.AppendRow(v).GetOffset(), 0);
    EXPECT_EQ(b.EndOffset(), 23);
    // A NULL column takes no bytes.
    v[0].SetNull();
    v[1].SetString(2, "cd");
    EXPECT_EQ(b.VariableSize(p), 7);
    EXPECT_EQ(b.AppendRow(v).GetOffset(), 23);
    EXPECT_EQ(b.EndOffset(), 42);
    for (int i = 2; i < 80; ++i) Append(b, i, "row", nullptr);
    ASSERT_EQ(b.IsSpilled(), 1);
    // Records of a little-endian header {size, kind 1, link 0} and the row's bytes.
    unsigned char bytes[42];
    b.SpillFile()->Seek(0);
    b.SpillFile()->Read(bytes, sizeof bytes);
    const unsigned char expected[42] = {11, 0, 0, 0, 1, 0,   0,  0, 0, 0,   0,   0,  // header
                                        0,  0, 0, 0, 5, 0,   0,  0, 2, 'a', 'b',  // bitmap, 5, "ab"
                                        7,  0, 0, 0, 1, 0,   0,  0, 0, 0,   0,   0,  // header
                                        1,  0, 0, 0, 2, 'c', 'd'};                   // bitmap, "cd"
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));
    // A RAW or STRING of length -1 also makes the buffer variable.
    Columns raw;
    raw.Add(ZSQL_RAW, -1);
    SQLVSBuffer r(raw.N(), raw.Array());
    EXPECT_EQ(r.IsFixed(), 0);
}

TEST_F(SqlVSBuffer, AGrownSpilledRowIsRelocatedAndKeepsItsPlace) {
    Columns cols;
    IntAndString(cols, 3);
    SQLVSBuffer b(cols.N(), cols.Array());
    std::vector<SQLVSBufferId> ids;
    std::vector<std::string> expect;
    for (int i = 0; i < 100; ++i) {
        Append(b, i, "ab", &ids);
        expect.push_back("i" + std::to_string(i) + " | 'ab'");
    }
    ASSERT_EQ(b.IsSpilled(), 1);
    // Row 3 grows twice, row 4 shrinks; each time the other rows push it out of the cache.
    const std::string longer[] = {"abcdefghijkl", "abcdefghijklmnopqrstuvwxyz"};
    int64_t firstLink = 0;
    for (int round = 0; round < 2; ++round) {
        int64_t end = b.EndOffset();
        SQLValueStore *row = b.GetRowForUpdate(ids[3]);
        row[1].SetString(static_cast<int>(longer[round].size()), longer[round].c_str());
        expect[3] = "i3 | '" + longer[round] + "'";
        row = b.GetRowForUpdate(ids[4]);
        row[1].SetString(1, "z");
        expect[4] = "i4 | 'z'";
        for (int i = 20; i < 100; ++i) b.GetRow(ids[i]);
        SQLTempFile::Header h = b.SpillFile()->ReadHeader(ids[3].GetOffset());
        EXPECT_EQ(h.kind, 3);
        EXPECT_EQ(h.size, 11);
        EXPECT_EQ(h.link, end);
        SQLTempFile::Header moved = b.SpillFile()->ReadHeader(h.link);
        EXPECT_EQ(moved.kind, 2);
        EXPECT_EQ(moved.size, 1 + 4 + 4 + static_cast<int>(longer[round].size()));
        EXPECT_EQ(b.EndOffset(), end + moved.size + 12);
        // The shrunk row stays in place.
        EXPECT_EQ(b.SpillFile()->ReadHeader(ids[4].GetOffset()).kind, 1);
        if (round == 0) firstLink = h.link;
        if (round == 1) {
            EXPECT_NE(h.link, firstLink);
        }
    }
    std::vector<std::string> got;
    b.Rewind();
    while (SQLValueStore *row = b.NextRow()) got.push_back(ShowRow(row, 2));
    EXPECT_EQ(got, expect);
    EXPECT_EQ(ShowRow(b.GetRow(ids[3]), 2), expect[3]);
}

// Every type, NULL columns and an array column, in both layouts, through the file.
TEST_F(SqlVSBuffer, AllTypesAndNullsRoundTripInBothModes) {
    for (int kind : {1, 3}) {
        SCOPED_TRACE(kind);
        Columns cols;
        cols.Add(ZSQL_INTEGER, 4);
        cols.Add(ZSQL_REAL, 8);
        cols.Add(ZSQL_DATE, 4);
        cols.Add(ZSQL_TIMESTAMP, 8);
        cols.Add(ZSQL_INTERVAL_DAYS, 4);
        cols.Add(ZSQL_INTERVAL_SECONDS, 8);
        cols.Add(ZSQL_STRING, 6, kind);
        cols.Add(ZSQL_ML_STRING, 5, kind);
        cols.Add(ZSQL_RAW, 3);
        cols.Add(ZSQL_INTEGER, 4, 1, 3);
        SQLVSBuffer b(cols.N(), cols.Array());
        ASSERT_EQ(b.IsFixed(), kind == 1 ? 1 : 0);
        if (kind == 1) {
            EXPECT_EQ(b.RowSize(), 2 + 4 + 8 + 4 + 8 + 4 + 8 + 6 + 8 + 3 + 12);
        }
        const int n = cols.N();
        std::vector<SQLVSBufferId> ids;
        std::vector<std::string> expect;
        for (int r = 0; r < 150; ++r) {
            SQLValueStore v[10];
            v[0].SetInteger(-r);
            v[1].SetReal(r);
            v[2].SetDate(700000 + r);
            v[3].SetTimestamp(int64_t{1} << 40 | r);
            v[4].SetIntervalDays(r);
            v[5].SetIntervalSeconds(-(int64_t{1} << 35) - r);
            v[6].SetString(r % 4, "abcd");
            v[7].SetMLString("eng", "xy", 2);
            const unsigned char raw[3] = {1, 0, 255};
            v[8].SetRaw(r % 4, raw);
            v[9].SetArray(3);
            v[9].GetElement(0).SetInteger(r);
            v[9].GetElement(1).SetInteger(0);
            v[9].GetElement(2).SetInteger(7);
            // Every third row has NULLs: the next column follows directly.
            if (r % 3 == 1) {
                v[0].SetNull();
                v[6].SetNull();
                for (int i = 0; i < 3; ++i) v[9].GetElement(i).SetNull();
            }
            ids.push_back(b.AppendRow(v));
            std::string s = (r % 3 == 1 ? "NULL" : "i" + std::to_string(-r)) + " | r" +
                            std::to_string(double(r)) + " | d" + std::to_string(700000 + r) +
                            " | t" + std::to_string(int64_t{1} << 40 | r) + " | id" +
                            std::to_string(r) + " | is" + std::to_string(-(int64_t{1} << 35) - r) +
                            " | ";
            std::string text = std::string("abcd").substr(0, r % 4);
            if (kind == 1) text.resize(6, ' ');
            s += (r % 3 == 1 ? "NULL" : "'" + text + "'") + " | eng'" +
                 (kind == 1 ? std::string("xy   ") : std::string("xy")) + "' | x";
            const int rawLen = kind == 1 ? 3 : r % 4;
            const char *rawText[] = {"1.", "0.", "255."};
            for (int i = 0; i < rawLen; ++i) s += i < r % 4 ? rawText[i] : "0.";
            s += r % 3 == 1 ? " | [NULL,NULL,NULL]" : " | [i" + std::to_string(r) + ",i0,i7]";
            expect.push_back(s);
        }
        ASSERT_EQ(b.IsSpilled(), 1);
        // In ascending order every row comes back from the file (loading the first ones pushes
        // the later ones out), so all show the file's form.
        for (int r = 0; r < 150; ++r) EXPECT_EQ(ShowRow(b.GetRow(ids[r]), n), expect[r]) << r;
        b.Rewind();
        for (int r = 0; r < 150; ++r) EXPECT_EQ(ShowRow(b.NextRow(), n), expect[r]) << r;
    }
}

// What the file holds for values that are not of the column's own form: an INTEGER in a REAL
// column is widened; array elements without a value come back as their type's empty value.
TEST_F(SqlVSBuffer, ValuesAreWrittenInTheColumnsForm) {
    for (int kind : {1, 3}) {
        SCOPED_TRACE(kind);
        Columns cols;
        cols.Add(ZSQL_REAL, 8);
        cols.Add(ZSQL_STRING, 2, kind, 3);
        SQLVSBuffer b(cols.N(), cols.Array());
        SQLValueStore v[2];
        v[0].SetInteger(5);
        v[1].SetArray(3);
        v[1].GetElement(0).SetString(1, "a");
        v[1].GetElement(1).SetNull();  // never held a value
        v[1].GetElement(2).SetString(2, "bc");
        SQLVSBufferId id = b.AppendRow(v);
        v[1].GetElement(1).SetString(1, "x");
        for (int i = 0; i < 80; ++i) b.AppendRow(v);
        ASSERT_EQ(b.IsSpilled(), 1);
        EXPECT_EQ(ShowRow(b.GetRow(id), 2),
                  kind == 1 ? "r5.000000 | ['a ','  ','bc']" : "r5.000000 | ['a','','bc']");
    }
}

TEST_F(SqlVSBuffer, FixedModeRefusesAValueLongerThanItsColumn) {
    Columns cols;
    IntAndString(cols, 1);
    SQLVSBuffer b(cols.N(), cols.Array());
    Append(b, 1, "0123456789", nullptr);
    try {
        Append(b, 2, "0123456789X", nullptr);
        FAIL() << "no exception";
    } catch (const SQLException &e) {
        EXPECT_STREQ(e.SqlState(), "QP000");
    }
    EXPECT_EQ(b.EndOffset(), 15);
    // Grown by an update, the row is refused when it is written out.
    std::vector<SQLVSBufferId> ids;
    SQLValueStore *row = b.GetRowForUpdate(SQLVSBufferId::Row(0));
    row[1].SetString(12, "0123456789AB");
    EXPECT_THROW(for (int i = 0; i < 80; ++i) Append(b, i, "x", nullptr), SQLException);
}

// A huge vorn_sql_cacherows would make every buffer allocate a bucket per row of it: the
// capacity is bounded, and the setting is logged once per process.
TEST_F(SqlVSBuffer, AHugeCacheRowsSettingIsBounded) {
    zdbtest::ChildResult r = zdbtest::run_in_child([&] {
        zdbtest::captured_log().clear();
        log_set_log_hook(zdbtest::capture_log_message);
        db_resource_cacherows();  // registered first, so its default does not replace the setting
        dbres_vorn_sql_cacherows = 2000000000;
        Columns cols;
        cols.Add(ZSQL_INTEGER, 4);
        SQLVSBuffer a(cols.N(), cols.Array());
        SQLVSBuffer b(cols.N(), cols.Array());
        SQLValueStore v;
        v.SetInteger(7);
        const SQLVSBufferId id = a.AppendRow(&v);
        std::printf("%d %d %d\n%s", a.CacheCapacity(), b.CacheCapacity(),
                    a.GetRow(id)[0].GetInteger(), zdbtest::captured_log().c_str());
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    const std::string capacity = std::to_string(SQLVSBuffer::kMaxCacheRows);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), capacity + " " + capacity + " 7");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_NE(r.out.find("vorn_sql_cacherows 2000000000 is too large"), std::string::npos) << r.out;
}

TEST_F(SqlVSBuffer, ClearRemovesTheSpillFileAndStartsOver) {
    Columns cols;
    IntAndString(cols, 3);
    SQLVSBuffer b(cols.N(), cols.Array());
    for (int i = 0; i < 100; ++i) Append(b, i, "abc", nullptr);
    ASSERT_EQ(b.IsSpilled(), 1);
    std::string name = b.SpillFile()->Name();
    EXPECT_EQ(name.rfind(khu.at("tmp") + "/sql", 0), 0u) << name;
    EXPECT_FALSE(fs::exists(name));
    EXPECT_EQ(OpenSpillFiles().size(), 1u);
    b.Clear();
    EXPECT_EQ(OpenSpillFiles().size(), 0u);
    EXPECT_EQ(b.IsSpilled(), 0);
    EXPECT_EQ(b.EndOffset(), 0);
    std::vector<SQLVSBufferId> ids;
    Append(b, 42, "x", &ids);
    EXPECT_EQ(ids[0].GetOffset(), 0);
    b.Rewind();
    EXPECT_EQ(ShowRow(b.NextRow(), 2), "i42 | 'x'");
    EXPECT_EQ(b.NextRow(), nullptr);
}

TEST_F(SqlVSBuffer, TwoBuffersSpillIntoDifferentFiles) {
    Columns cols;
    IntAndString(cols, 1);
    SQLVSBuffer a(cols.N(), cols.Array()), b(cols.N(), cols.Array());
    for (int i = 0; i < 80; ++i) {
        Append(a, i, "a", nullptr);
        Append(b, i, "b", nullptr);
    }
    EXPECT_STRNE(a.SpillFile()->Name(), b.SpillFile()->Name());
    EXPECT_EQ(SpillFiles(), 0);
    const std::vector<std::string> open = OpenSpillFiles();
    ASSERT_EQ(open.size(), 2u);
    for (const std::string &fd : open)
        EXPECT_EQ(fs::status(fd).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
}

// A process that ends with a spilled buffer still alive (exit without cleanup, a kill, a fatal
// stop) leaves no spill file behind.
TEST_F(SqlVSBuffer, NoSpillFileOutlivesItsProcess) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed);
        zdbtest::ChildResult r = zdbtest::run_in_child([&] {
            Columns cols;
            IntAndString(cols, 3);
            auto *b = new SQLVSBuffer(cols.N(), cols.Array());
            for (int i = 0; i < 100; ++i) Append(*b, i, "abc", nullptr);
            if (!b->IsSpilled()) std::_Exit(3);
            if (killed) raise(SIGKILL);
            std::_Exit(0);
        });
        if (killed)
            EXPECT_EQ(r.signal, SIGKILL) << r.err;
        else
            EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
        EXPECT_EQ(SpillFiles(), 0);
    }
}

// A name that is taken is not an error: the file gets a fresh name. All but 64 of this process's
// 32768 names are taken, so the first name drawn is almost surely one of them.
TEST_F(SqlVSBuffer, ATakenSpillFileNameIsReplacedByAFreeOne) {
    const std::string dir = khu.at("tmp") + "/taken";
    fs::create_directories(dir);
    set_khu_tmp(dir.c_str());
    const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::vector<std::string> free;
    for (uint32_t r = 0; r < 32768; ++r) {
        std::string name = dir + "/sql";
        for (uint32_t n = r | (static_cast<uint32_t>(getpid()) << 16); n != 0; n /= 52)
            name += digits[n % 52];
        if (r % 512 == 0) {
            free.push_back(name);
            continue;
        }
        int fd = open(name.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0) << name;
        close(fd);
    }
    SQLTempFile file;
    EXPECT_NE(std::find(free.begin(), free.end(), std::string(file.Name())), free.end())
        << file.Name();
    EXPECT_FALSE(fs::exists(file.Name()));
}

// Failures of the spill file: a write beyond the file-size limit, a missing directory.
TEST_F(SqlVSBuffer, SpillFileFailuresRaiseQP020) {
    const std::string tmp = khu.at("tmp");
    auto state = [](auto body) {
        try {
            body();
        } catch (const SQLException &e) {
            return std::string(e.SqlState()) + "/" + std::to_string(e.NativeError());
        }
        return std::string("none");
    };
    zdbtest::ChildResult r = zdbtest::run_in_child([&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {2000, 2000};
        setrlimit(RLIMIT_FSIZE, &lim);
        Columns cols;
        IntAndString(cols, 1);
        SQLVSBuffer b(cols.N(), cols.Array());
        std::string s = state([&] {
            for (int i = 0; i < 5000; ++i) Append(b, i, "abcdefgh", nullptr);
        });
        std::printf("write:%s\n", s.c_str());
        set_khu_tmp((tmp + "/missing").c_str());
        SQLVSBuffer c(cols.N(), cols.Array());
        s = state([&] {
            for (int i = 0; i < 100; ++i) Append(c, i, "abcdefgh", nullptr);
        });
        std::printf("create:%s\n", s.c_str());
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.out, "write:QP020/311\ncreate:QP020/311\n") << r.err;
}

}  // namespace
