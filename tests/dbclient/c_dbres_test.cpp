// The database resource table and the audit columns of lib/audit_cols.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dbclient/c_dbres.h"
#include "platform/al_log.h"
#include "platform/al_stream.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "support/log_capture.h"
#include "zdb_errno.h"
#include "zdb_khu.h"

using namespace zdbtest;

namespace {

// Checks the process-wide database resource table and the audit column table against files written
// under a temporary root. Resource cases run in a child process through in_child, so loads,
// run-time updates and registered tables do not leak into the next case. Audit cases run in the
// test process itself and rely on audit_cols_forget to start empty. Both fixtures point the
// library at the root of the test and send log messages to captured_log, which the audit cases
// search for warnings.
class DbResources : public KhuTest {
  protected:
    // The variables are unset because values inherited from the calling shell would override the
    // files each case writes. The root is set first, since both loaders resolve their lib paths
    // under it.
    void SetUp() override {
        set_khu(khu.path().c_str());
        captured_log().clear();
        log_set_progname("dbrestest", 0, 0, 1);
        log_set_log_hook(capture_log_message);
        for (const char *v : {"USR_DBC_RES", "SSTS_SET_ROWS", "RDS_FULL", "ZDB_DEBUG",
                              "VORN_SQL_TRACE", "ZT_SQL_TRACE", "ZDB_DRIVER"})
            unsetenv(v);
    }
    void TearDown() override { log_set_log_hook(nullptr); }
};

int32_t g_knob = 0;
// The row with an empty name and null pointers closes the table. AL_RES_RUNTIME is what lets
// test_knob be changed by an update after registration.
al_resource g_other_table[] = {
    {"test_knob", &g_knob, AL_RES_INT | AL_RES_RUNTIME, 0, "0", nullptr, nullptr, nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

int g_calls = 0;
int count_call() {
    ++g_calls;
    return 0;
}

// The resource table, its registration and the values it has taken are process-wide and cannot
// be undone, so each case that loads or changes them runs in a child process of its own. The
// child's failures are reported on its output.
void in_child(const std::function<void()> &body) {
    // A failed assertion in the body is recorded only in the child, so it has to travel back as
    // exit code 1. _Exit skips exit handlers and does not flush stdio, hence the explicit fflush;
    // without it the failure text could be lost.
    const ChildResult r = run_in_child([&] {
        body();
        std::fflush(nullptr);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
}

}  // namespace

TEST_F(DbResources, DefaultsThenInstallationFileThenUserFileThenEnvironment) {
    in_child([&] {
        khu.write("lib/defaults/db_resource",
                  "ssts_set_rows: 7\n"
                  "rds_full: 9\n"
                  "zdb_debug: 2\n"
                  "zdb_driver: mysql1\n");
        khu.write("user/my_res", "rds_full: 11\nvorn_sql_trace: 20\n");
        setenv("USR_DBC_RES", khu.at("user/my_res").c_str(), 1);
        setenv("SSTS_SET_ROWS", "12", 1);

        // The count is of records applied from files: four from the installation file plus two
        // from the user file. rds_full counts in both, and the SSTS_SET_ROWS override adds
        // nothing.
        EXPECT_EQ(load_db_resources(), 6) << captured_log();
        EXPECT_EQ(dbres_ssts_set_rows, 12);  // the environment beats the file
        EXPECT_EQ(dbres_rds_full, 11);       // the user file beats the installation file
        EXPECT_EQ(dbres_zdb_debug, 2);       // request traces on
        EXPECT_STREQ(dbres_zdb_driver, "mysql1");
        EXPECT_EQ(dbres_vorn_sql_trace, 020);  // octal
        // Records no file names keep their defaults.
        EXPECT_EQ(dbres_use_shm_info, 1);
        EXPECT_EQ(dbres_dbcinit, -1);
        EXPECT_EQ(dbres_vorn_sql_stmt_cache_size, -1);
        EXPECT_EQ(dbres_zt_sql_trace, 0);
        EXPECT_EQ(dbres_audit_per_compnr, 0);
        char text[32];
        ASSERT_EQ(al_get_resource(text, sizeof text, "zdb_max_server_schedule"), 1);
        EXPECT_STREQ(text, "-1");
    });
}

TEST_F(DbResources, RelativeUserFileLiesUnderTheRootAndMissingFilesAreSkipped) {
    in_child([&] {
        // The path has no leading slash, so it is looked up under the root set in SetUp, where
        // khu.write later creates it.
        setenv("USR_DBC_RES", "lib/defaults/mine", 1);
        EXPECT_EQ(load_db_resources(), 0);  // neither file exists
        EXPECT_EQ(dbres_rds_full, 5);
        khu.write("lib/defaults/mine", "rds_full: 3\n");
        // A second load in the same process reads the files again, so the file created since the
        // first load now takes effect.
        EXPECT_EQ(load_db_resources(), 1);
        EXPECT_EQ(dbres_rds_full, 3);
    });
}

TEST_F(DbResources, UpdatesAndCallbacks) {
    in_child([&] {
        load_db_resources();
        ASSERT_EQ(set_db_resource_callback("zdb_debug", count_call), 0);
        // Reset after registration so that the count covers only the update that follows.
        g_calls = 0;
        // One string carries two changes separated by a space, and the result is the number
        // applied. The plus form works from the current value, here 0, giving 1. Only zdb_debug
        // has the callback, so g_calls ends at 1.
        EXPECT_EQ(update_db_resources("zdb_debug=4 vorn_sql_trace+1"), 2);
        EXPECT_EQ(dbres_zdb_debug, 4);
        EXPECT_EQ(dbres_vorn_sql_trace, 1);
        EXPECT_EQ(g_calls, 1);
        // A name of another registered table is applied there when none is ours.
        ASSERT_EQ(al_register_resource_table(g_other_table), 0);
        EXPECT_EQ(update_db_resources("test_knob=3"), 1);
        EXPECT_EQ(g_knob, 3);
        // A known resource that may not change at run time yields a count of 0 and keeps its
        // default of 5.
        EXPECT_EQ(update_db_resources("rds_full=4"), 0);  // not changeable at run time
        EXPECT_EQ(dbres_rds_full, 5);

        // Cleared first so that the 215 checked below must come from the failing registration.
        zdb_errno = 0;
        EXPECT_EQ(set_db_resource_callback("no_such_resource", count_call), -1);
        EXPECT_EQ(zdb_errno, 215);
    });
}

TEST_F(DbResources, TraceSettingsFollowTheirEnvironmentVariables) {
    in_child([&] {
        load_db_resources();
        EXPECT_EQ(db_resource_vorn_sql_trace(), 0);
        setenv("VORN_SQL_TRACE", "20", 1);
        setenv("ZT_SQL_TRACE", "4000", 1);
        // The variable's text is read as octal: "20" gives 16 and "4000" gives 2048. The getter
        // picks it up without another load.
        EXPECT_EQ(db_resource_vorn_sql_trace(), 020);
        EXPECT_EQ(db_resource_zt_sql_trace(), 04000);
        // A run-time update holds until the variable changes again.
        EXPECT_EQ(update_db_resources("vorn_sql_trace=1"), 1);
        // VORN_SQL_TRACE still holds "20" here, so the getter must react to a change of the
        // variable and not merely to its being set; otherwise it would return 16 again.
        EXPECT_EQ(db_resource_vorn_sql_trace(), 1);
        setenv("VORN_SQL_TRACE", "4", 1);
        EXPECT_EQ(db_resource_vorn_sql_trace(), 4);
        EXPECT_EQ(db_resource_rds_full(), 5);
        EXPECT_EQ(db_resource_stmt_cache_size(), -1);
    });
}

// ---- audit columns ----

namespace {

// Adds a clean audit table to the resource fixture. The table is forgotten before and after each
// case because these cases share one process.
class AuditCols : public DbResources {
  protected:
    void SetUp() override {
        DbResources::SetUp();
        audit_cols_forget();
    }
    void TearDown() override {
        audit_cols_forget();
        DbResources::TearDown();
    }
    bool logged(const std::string &text) const {
        return captured_log().find(text) != std::string::npos;
    }
};

// Returns what print_audit_cols writes, collected in a growable memory stream. The text is copied
// by length while the stream is still open, before sclose.
std::string printed() {
    al_stream *s = smem_open_growable(256, "w", 0);
    print_audit_cols(s);
    void *start = nullptr;
    int length = 0;
    smem_buffer(s, &start, &length);
    std::string text(static_cast<char *>(start), static_cast<size_t>(length));
    sclose(s);
    return text;
}

}  // namespace

TEST_F(AuditCols, MissingFileMeansNoAuditColumns) {
    EXPECT_EQ(load_audit_cols(), 0);
    EXPECT_EQ(audit_cols_active(), 0);
    EXPECT_EQ(audit_column_level("tccom001", 1, "a"), 0);
    EXPECT_EQ(table_is_audited("tccom001", 1), 0);
}

// Level 2 stands for "A", log always, 1 for "C", log when changed, and 0 for not logged. Where
// several lines hit the same column the higher level wins, whatever their order: column a of
// company 1 goes from 1 to 2 and stays there.
TEST_F(AuditCols, LevelsPerTableCompanyAndColumn) {
    khu.write("lib/audit_cols",
              "# audited columns\n"
              "\n"
              "tccom001:001,002:C:a,b\n"
              "tccom001:001:A:a\n"
              "tccom001:001:C:a\n"  // does not lower "log always"
              "tdsls:*:A\n"
              "ti:003:C:*\n"
              "*:007:C\n");
    ASSERT_EQ(load_audit_cols(), 0) << captured_log();
    EXPECT_EQ(audit_cols_active(), 1);

    const std::string keys = printed();
    EXPECT_NE(keys.find("Auditcols entries:\n"), std::string::npos);
    EXPECT_NE(keys.find("  Key: tccom001:001           some column logged\n"), std::string::npos)
        << keys;
    EXPECT_NE(keys.find("  Key: tccom001:002:b         log when changed\n"), std::string::npos);
    EXPECT_NE(keys.find("  Key: tccom001:001:a         log always\n"), std::string::npos);

    // The audited flag is separate from the column level: column c of tccom001 in company 1 has
    // level 0, yet the table is audited because a and b are. Short table names match as prefixes,
    // so tdsls covers tdsls045 but not tdslx045, and "*" covers zzabc001 in company 7.
    struct Case {
        const char *table;
        int company;
        const char *column;
        int level;
        int audited;
    } cases[] = {
        {"tccom001", 1, "a", 2, 1}, {"tccom001", 2, "a", 1, 1}, {"tccom001", 1, "b", 1, 1},
        {"tccom001", 1, "c", 0, 1}, {"tccom001", 3, "a", 0, 0}, {"tccom002", 1, "a", 0, 0},
        {"tdsls045", 9, "x", 2, 1}, {"tdslx045", 9, "x", 0, 0}, {"tiitm001", 3, "q", 1, 1},
        {"tiitm001", 4, "q", 0, 0}, {"zzabc001", 7, "q", 1, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(audit_column_level(c.table, c.company, c.column), c.level)
            << c.table << " " << c.company << " " << c.column;
        EXPECT_EQ(table_is_audited(c.table, c.company), c.audited) << c.table << " " << c.company;
    }
}

TEST_F(AuditCols, BadLineIsLoggedWithItsNumberAndSkippedWhole) {
    // Each line breaks one rule, such as a nine-character table name or a company that is not
    // three digits. Names are checked even when an earlier item in the list was good, as in
    // "a,,b".
    struct Case {
        const char *line;
        const char *warning;  // null: a plain syntax error
    } cases[] = {
        {"tccom:001:C:a", "Warning no columns allowed with partial table specification"},
        {"tccom0011:001:C", "Warning tablename 'tccom0011' invalid"},
        {":001:C", "Warning tablename '' invalid"},
        {"tccom001:01:C", "Warning company number '01' invalid"},
        {"tccom001:001,0x2:C", "Warning company number '0x2' invalid"},
        {"tccom001:001:C:abcdefghi", "Warning columnname 'abcdefghi' invalid"},
        {"tccom001:001:C:a,,b", "Warning columnname '' invalid"},
        {"tccom001:001:X", nullptr},
        {"tccom001:001", nullptr},
        {"tccom001:001:AC", nullptr},
        {"tccom001:001:C:a:b", nullptr},
    };
    for (const Case &c : cases) {
        // Without this, entries and messages of the previous round could satisfy the checks of
        // this one.
        audit_cols_forget();
        captured_log().clear();
        khu.write("lib/audit_cols",
                  std::string("tdsls001:001:A\n# comment\n") + c.line + "\ntiitm001:002:C:q\n");
        EXPECT_EQ(load_audit_cols(), 0) << c.line;
        EXPECT_TRUE(
            logged(std::string("Error in processing $KHU/lib/audit_cols file at line #3 [") +
                   c.line + "]"))
            << captured_log();
        if (c.warning != nullptr) {
            EXPECT_TRUE(logged(c.warning)) << c.line << "\n" << captured_log();
        }
        // The lines before and after it apply; nothing of the bad line does.
        EXPECT_EQ(audit_cols_active(), 1) << c.line;
        EXPECT_EQ(audit_column_level("tdsls001", 1, "x"), 2) << c.line;
        EXPECT_EQ(audit_column_level("tiitm001", 2, "q"), 1) << c.line;
        EXPECT_EQ(table_is_audited("tccom001", 1), 0) << c.line;
        EXPECT_EQ(audit_column_level("tccom001", 1, "a"), 0) << c.line;
    }
}

TEST_F(AuditCols, PayloadCarriesTimeKeysAndLevelsAndRebuildsTheTable) {
    khu.write("lib/audit_cols", "tccom001:001:A:a\ntdsls:*:C\n");
    ASSERT_EQ(load_audit_cols(), 0);
    const int64_t mtime = audit_cols_time();
    EXPECT_GT(mtime, 0);

    al_stream *out = smem_open_growable(256, "w", 0);
    ASSERT_EQ(send_audit_cols(out), 0);
    void *start = nullptr;
    int length = 0;
    smem_buffer(out, &start, &length);
    std::string bytes(static_cast<char *>(start), static_cast<size_t>(length));
    sclose(out);

    // Big-endian time, then key NUL level pairs, then a single NUL.
    ASSERT_GE(bytes.size(), 5u);
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
    // Only the low 32 bits of the time are sent, hence the mask. The first byte is widened to 64
    // bits before the shift so that a high bit cannot overflow an int.
    EXPECT_EQ((int64_t{b[0]} << 24 | b[1] << 16 | b[2] << 8 | b[3]), mtime & 0xffffffff);
    EXPECT_EQ(bytes.back(), '\0');
    // The explicit length keeps the embedded NULs: 14 key characters, the NUL and a four-byte
    // big-endian level make 19. The level sent is one above what audit_column_level returns, so 3
    // here stands for 2.
    EXPECT_NE(bytes.find(std::string("tccom001:001:a\0\0\0\0\3", 19)), std::string::npos);
    EXPECT_NE(bytes.find(std::string("tdsls:*\0\0\0\0\2", 12)), std::string::npos);

    // Emptied so that the answers after receive_audit_cols can come only from the payload.
    audit_cols_forget();
    EXPECT_EQ(audit_column_level("tccom001", 1, "a"), 0);
    al_stream *in = smem_open(bytes.data(), static_cast<int>(bytes.size()), "r");
    ASSERT_EQ(receive_audit_cols(in), 0);
    sclose(in);
    EXPECT_EQ(audit_cols_active(), 1);
    EXPECT_EQ(audit_cols_time(), mtime & 0xffffffff);
    EXPECT_EQ(audit_column_level("tccom001", 1, "a"), 2);
    EXPECT_EQ(audit_column_level("tdsls123", 42, "z"), 1);

    // A key longer than any the file can hold, or a cut payload, is refused.
    std::string long_key = std::string(4, '\0') + std::string(40, 'k') + std::string(5, '\0');
    in = smem_open(long_key.data(), static_cast<int>(long_key.size()), "r");
    EXPECT_EQ(receive_audit_cols(in), -1);
    sclose(in);
    std::string cut = bytes.substr(0, 10);
    in = smem_open(cut.data(), static_cast<int>(cut.size()), "r");
    // Ten bytes hold the four of the time and six of a key. The shortest key here, "tdsls:*", has
    // seven, so the payload ends inside a key.
    EXPECT_EQ(receive_audit_cols(in), -1);
    sclose(in);
}
