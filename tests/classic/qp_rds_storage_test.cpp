// The byte space of the row data store: memory blocks, the overflow file beyond them, the growing
// block table of memory-only stores, recycled blocks, and the full test.
#include "rowstore/qp_rds.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "classic/rds_test_support.h"
#include "dbclient/c_dbres.h"
#include "platform/al_resource.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "zdb_log.h"

using namespace rdstest;

namespace {

// A fixed store of one raw column of `size` bytes; row i is filled with the byte i.
QpRds *raw_store(int32_t flags, uint16_t size, int32_t group = 0) {
    // The one column starts at offset 0 and fills the whole row, so row i can be checked byte for
    // byte against raw_row(size, i).
    const QpRdsColumn c = column(RDS_RAW, size, 0);
    return rds_create(flags, group, size, size, 1, &c);
}
Bytes raw_row(size_t size, int i) {
    // The cast keeps the low eight bits, so rows 0 to 255 differ and row 256 would look like row
    // 0; the tests here stay below that.
    return Bytes(size, static_cast<unsigned char>(i));
}

bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST_F(RdsTest, ByteBeyondTheMemoryBoundOpensTheFirstOverflowFile) {
    // The expected file names carry the process id and end in 0 and 1, so this runs in a child
    // process, where the test can count on no overflow file having been named before.
    const zdbtest::ChildResult r = zdbtest::run_in_child([] {
        QpRds *first = raw_store(RDS_FIXED, 1024);
        // 128 rows of 1024 bytes are exactly 131072 bytes, which still fit in memory; one more row
        // needs the file.
        for (int i = 0; i < 128; ++i) rds_add_row(first, raw_row(1024, i).data());
        std::printf("memory:%d\n", first->overflow == nullptr);  // bytes 0 .. 131071
        rds_add_row(first, raw_row(1024, 128).data());           // byte 131072
        std::printf("pid:%d\nfirst:%s\n", static_cast<int>(getpid()), first->overflow_name);
        QpRds *second = raw_store(RDS_FIXED, 1024);
        for (int i = 0; i < 129; ++i) rds_add_row(second, raw_row(1024, i).data());
        std::printf("second:%s\n", second->overflow_name);
        const std::vector<Bytes> rows = all_rows(first);
        bool same = rows.size() == 129;
        for (size_t i = 0; same && i < rows.size(); ++i) same = rows[i] == raw_row(1024, int(i));
        std::printf("rows:%d\n", same);
        // The name is copied because the store it belongs to is gone by the time the removal is
        // checked.
        const std::string name = first->overflow_name;
        struct stat st;
        // The size has to be taken before rds_free, which removes the file. The expected 1024
        // shows that just the 129th row went there, while the first 128 stayed in memory.
        std::printf("size:%ld\n", stat(name.c_str(), &st) == 0 ? long(st.st_size) : -1L);
        rds_free(first);
        std::printf("removed:%d\n", !file_exists(name));
        rds_free(second);
    });
    ASSERT_TRUE(r.exited) << r.err;
    int pid = 0;
    // The child's id is read back from its output to build the expected names; it is zero-padded
    // to six digits, so 4321 gives "/qp004321.".
    ASSERT_EQ(std::sscanf(r.out.c_str() + r.out.find("pid:"), "pid:%d", &pid), 1) << r.out;
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "/qp%06d.", pid);
    const std::string base = tmp_dir() + prefix;
    EXPECT_EQ(r.out, "memory:1\npid:" + std::to_string(pid) + "\nfirst:" + base +
                         "0\nsecond:" + base + "1\nrows:1\nsize:1024\nremoved:1\n");
}

TEST_F(RdsTest, ReducedRowsAcrossBlocksAndTheOverflowFileComeBackUnchanged) {
    QpRds *s = person_store(RDS_REDUCED);
    ASSERT_NE(s, nullptr);
    std::vector<Bytes> rows;
    for (int i = 0; i < 12000; ++i) {
        // Text lengths cycle from 0 to 12, so empty texts are covered too. The third value ends at
        // 11999 / 100 = 119, within a uint8_t, and the halves are exact in a double, so whole rows
        // can be compared.
        rows.push_back(person(i, std::string(static_cast<size_t>(i % 13), 'a' + i % 26),
                              static_cast<uint8_t>(i / 100), i * 0.5));
        ASSERT_EQ(rds_add_row(s, rows.back().data()), 0);
    }
    // More than twice the memory bound, so that reading back covers a long stretch of the file and
    // not just its first row.
    EXPECT_GT(s->tot, 131072u * 2);
    EXPECT_NE(s->overflow, nullptr);
    EXPECT_EQ(all_rows(s), rows);
    const std::string name = s->overflow_name;
    rds_reset(s, 0);
    EXPECT_FALSE(file_exists(name));
    EXPECT_EQ(s->tot_entry, 0);
    EXPECT_EQ(all_rows(s), std::vector<Bytes>{});
    rds_free(s);
}

TEST_F(RdsTest, MemoryOnlyStoresGrowTheirBlockTable) {
    QpRds *s = raw_store(RDS_FIXED | RDS_MEMORY_ONLY, 8192);
    ASSERT_NE(s, nullptr);
    std::vector<int32_t> sizes;
    for (int i = 0; i < 21; ++i) {
        ASSERT_EQ(rds_add_row(s, raw_row(8192, i).data()), 0);
        // Records the table size only when it changes. The 21 rows are one more than the second
        // size, 20, which is enough to see both growth steps.
        if (sizes.empty() || sizes.back() != s->block_count) sizes.push_back(s->block_count);
    }
    EXPECT_EQ(sizes, (std::vector<int32_t>{16, 20, 26}));
    EXPECT_EQ(s->overflow, nullptr);
    const std::vector<Bytes> rows = all_rows(s);
    ASSERT_EQ(rows.size(), 21u);
    for (int i = 0; i < 21; ++i) EXPECT_EQ(rows[i], raw_row(8192, i));
    rds_free(s);
}

TEST_F(RdsTest, AnOverflowFileThatCannotBeMadeKeepsTheRowsInMemory) {
    CurrentQuery q;
    QpRds *s = raw_store(RDS_FIXED, 1024, q->runtime_group);
    ASSERT_NE(s, nullptr);
    zdbtest::captured_log().clear();
    log_set_log_hook(zdbtest::capture_log_message);
    // A directory that does not exist makes the open fail with error 2 (ENOENT) as soon as row
    // 128, the first past the memory bound, needs the file.
    set_khu_tmp("/nonexistent-zdb-tmp");
    int failed_at = -1;
    for (int i = 0; i < 130 && failed_at < 0; ++i)
        if (rds_add_row(s, raw_row(1024, i).data()) != 0) failed_at = i;
    // Directory and log hook are process-wide, so they are put back before the checks, where a
    // failed ASSERT would leave the test early.
    set_khu_tmp(tmp_dir().c_str());
    log_set_log_hook(nullptr);

    EXPECT_EQ(failed_at, 128);
    // The refused row is not counted, and rows 0 to 127 stay readable.
    EXPECT_EQ(s->tot_entry, 128);
    EXPECT_EQ(q->error_number, 304);
    EXPECT_TRUE(was_reported("Can't open /nonexistent-zdb-tmp/qp"))
        << testing::PrintToString(reported());
    EXPECT_TRUE(was_reported("(error 2)"));
    EXPECT_NE(zdbtest::captured_log().find("Can't create overflow-file </nonexistent-zdb-tmp/qp"),
              std::string::npos);
    const std::vector<Bytes> rows = all_rows(s);
    ASSERT_EQ(rows.size(), 128u);
    EXPECT_EQ(rows[127], raw_row(1024, 127));
    // With the directory back the store goes on.
    ASSERT_EQ(rds_add_row(s, raw_row(1024, 128).data()), 0);
    // The row that failed before is now the last one, directly after the 128 kept.
    EXPECT_EQ(all_rows(s).back(), raw_row(1024, 128));
}

TEST_F(RdsTest, FreedBlocksAreTakenAgain) {
    QpRds *s = raw_store(RDS_FIXED | RDS_MEMORY_ONLY, 8192);
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(rds_add_row(s, raw_row(8192, i).data()), 0);
    rds_reset(s, 1);
    // Taken after one fill and a reset, this is the mark that later fills of the same size must
    // not exceed.
    const int32_t used = al_group_used_size(0);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(rds_add_row(s, raw_row(8192, i).data()), 0);
    EXPECT_EQ(al_group_used_size(0), used);
    rds_free(s);
    // A new store must reach the same figure, so blocks given up by rds_free serve other stores as
    // well.
    QpRds *again = raw_store(RDS_FIXED | RDS_MEMORY_ONLY, 8192);
    ASSERT_NE(again, nullptr);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(rds_add_row(again, raw_row(8192, i).data()), 0);
    EXPECT_EQ(al_group_used_size(0), used);
    rds_free(again);
}

TEST_F(RdsTest, KeptStoresSurviveAListReset) {
    CurrentQuery q;
    QpRds *kept = raw_store(RDS_FIXED | RDS_KEEP, 8, q->runtime_group);
    QpRds *plain = raw_store(RDS_FIXED, 8, q->runtime_group);
    ASSERT_TRUE(kept && plain);
    ASSERT_EQ(rds_add_row(kept, raw_row(8, 1).data()), 0);
    ASSERT_EQ(rds_add_row(plain, raw_row(8, 2).data()), 0);
    // With 0 the list reset passes over RDS_KEEP stores; with 1 it empties them too.
    rds_reset_list(q->stores, 0);
    EXPECT_EQ(kept->tot_entry, 1);
    EXPECT_EQ(plain->tot_entry, 0);
    rds_reset_list(q->stores, 1);
    EXPECT_EQ(kept->tot_entry, 0);

    ASSERT_EQ(rds_add_row(kept, raw_row(8, 1).data()), 0);
    const int32_t other = al_group_create(1024, 0);
    QpRds *elsewhere = raw_store(RDS_FIXED, 8, other);
    rds_free_group_list(&q->stores, other);
    // The list runs from newest to oldest, so plain, created second, comes before kept.
    EXPECT_EQ(q->stores, plain);
    EXPECT_EQ(plain->next, kept);
    EXPECT_EQ(kept->next, nullptr);
    (void)elsewhere;
    // The group is destroyed only after its stores are off the list, which must not point into
    // released memory.
    al_group_destroy(other);
}

TEST_F(RdsTest, FullAtTheLimitOrTheProcessSetting) {
    QpRds *s = raw_store(RDS_FIXED, 4);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(rds_add_row(s, raw_row(4, 1).data()), 0);
    ASSERT_EQ(rds_add_row(s, raw_row(4, 2).data()), 0);
    // Two rows are stored: a limit of 3 is not reached, while a limit of 2 counts as full on being
    // reached, not passed.
    EXPECT_EQ(rds_is_full(s, 3), 0);
    EXPECT_EQ(rds_is_full(s, 2), 1);
    rds_free(s);

    // The setting is read once per process, so every case runs in a process of its own.
    struct Case {
        const char *environment;  // RDS_FULL, or null when unset
        const char *resource;     // rds_full
        // The row count at which the store reports full; 5 results where the deciding value is not
        // above 0.
        int limit;
    };
    // RDS_FULL is also the environment name of the resource, so a value of it that is not above 0
    // overrides the resource too.
    const Case cases[] = {
        {"3", "7", 3}, {nullptr, "7", 7}, {"0", "7", 5}, {nullptr, "0", 5}, {"", "-2", 5}};
    for (const Case &c : cases) {
        const zdbtest::ChildResult r = zdbtest::run_in_child([&] {
            // A null case must unset the variable, or one inherited from the caller's environment
            // would decide the result.
            if (c.environment != nullptr)
                setenv("RDS_FULL", c.environment, 1);
            else
                unsetenv("RDS_FULL");
            db_resource_rds_full();  // registers the database resources
            al_set_resource("rds_full", c.resource, 1);
            qp_trace_flags = QP_TRACE_DBV;
            // A limit of 0 in the loop below makes rds_is_full use the process setting; the cap of
            // 100 rows ends the loop if that never takes effect.
            QpRds *t = raw_store(RDS_FIXED, 4);
            int rows = 0;
            while (!rds_is_full(t, 0) && rows < 100) rds_add_row(t, raw_row(4, ++rows).data());
            std::printf("%d\n", rows);
        });
        EXPECT_EQ(r.out, std::to_string(c.limit) + "\n")
            << (c.environment ? c.environment : "unset") << " " << c.resource << r.err;
        // With a limit of 3 the loop asks four times, yet the trace line appears once, which shows
        // the single read.
        EXPECT_EQ(r.err, "RDS_FULL: " + std::to_string(c.limit) + "\n");
    }
}

}  // namespace
