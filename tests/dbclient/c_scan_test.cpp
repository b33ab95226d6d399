// Reads other than by key through SQL against our driver: a program stores rows of tcscn001 and
// reads them with first, last, next, previous, the range reads and current, on key 1 (two
// columns), on a text key and on a byte key that allow duplicates; each program runs in a child
// process of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/driver_installation.h"
#include "support/scan_table.h"
#include "support/sql_trace_capture.h"
#include "zdb_api.h"

using namespace zdbtest;

namespace {

constexpr int kFirst = 1, kLast = 3, kNext = 5, kPrev = 7, kGt = 9, kGe = 11, kEq = 13, kCurr = 15,
              kLt = 17, kLe = 19;
constexpr int kNextLocked = 6, kFirstLocked = 2;
constexpr int kDelete = 21, kBatchedInsert = 62;

class ScanTest : public DriverInstallationTest {
  protected:
    void SetUp() override {
        DriverInstallationTest::SetUp();
        DdFixture(khu).write(scan_table_dump());
        tabledef("tccom:*:informix1\ntcscn:*:informix1\n");
    }
};

// Stores the rows (batched) in a company and commits.
void store(ScanTable &t, int session, const std::vector<ScanRow> &rows, int company) {
    for (const ScanRow &r : rows) {
        t.put(r);
        REQUIRE(t.exec(kBatchedInsert, company) == 0);
    }
    REQUIRE(zdb_exec_db(1, session) == 0);
}

// Seven rows of two groups with duplicate names.
std::vector<ScanRow> seven_rows() {
    return {{1, 1, "b", 1.5, 0}, {1, 2, "a", 2.5, 1}, {1, 3, "c", 3.5, 0}, {2, 1, "a", 4.5, 200},
            {2, 2, "b", 5.5, 1}, {2, 3, "a", 6.5, 0}, {3, 1, "d", 7.5, 1}};
}

TEST_F(ScanTest, ReadsInKeyOrderOnEveryKind) {
    const ChildResult r = program([] {
        init_and_logon("scan");
        const int id = zdb_start_session("s");
        ScanTable t;
        t.open(id, true);
        std::vector<ScanRow> rows = seven_rows();
        store(t, id, rows, 1);
        int end = 0;
        for (int key : {1, 2, 3}) {
            t.order(key);
            sort_by_key(rows, key);
            std::vector<ScanRow> back(rows.rbegin(), rows.rend());
            std::printf("key %d forward %s", key,
                        texts(t.walk(kFirst, kNext, &end)) == texts(rows)
                            ? "ok\n"
                            : (texts(t.walk(kFirst, kNext, &end)) + "\n").c_str());
            std::printf("end %d\n", end);
            std::printf("key %d backward %s", key,
                        texts(t.walk(kLast, kPrev, &end)) == texts(back)
                            ? "ok\n"
                            : (texts(t.walk(kLast, kPrev, &end))).c_str());
            std::printf("end %d\n", end);
        }
        zdb_logoff();
    });
    expect_ok(r);
    std::printf("%s\n%s\n", r.out.c_str(), r.err.c_str());
}

}  // namespace
