// Statement timing: statistics records at close, operation records in both modes and the choice
// of the mode once per process, value notes around the location record, and bad input. The
// module keeps process-wide state (the mode is chosen once per process), so every case runs in a
// child process that writes a trace file; the parent decodes the records.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db/lib/sql/Statement/SQLStatement.h"
#include "dbclient/c_statement_timing.h"
#include "dbclient/c_timing.h"
#include "platform/al_chkpnt.h"
#include "platform/al_vode.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "zdb_vode.h"

using namespace zdbtest;

namespace {

// The clock of the child: starts at 1000 s and moves only when a case says so; counts its reads.
al_clock_time g_now{1000, 0};
int g_clock_reads = 0;
int fake_clock(al_clock_time *now) {
    ++g_clock_reads;
    *now = g_now;
    return 0;
}

void advance_ms(int ms) {
    const int64_t ns = g_now.nanoseconds + static_cast<int64_t>(ms) * 1000000;
    g_now.seconds += ns / 1000000000;
    g_now.nanoseconds = static_cast<int32_t>(ns % 1000000000);
}

// One operation of `ms` milliseconds.
void op(int id, int code, int ms) {
    stmt_timing_begin(id, code);
    advance_ms(ms);
    stmt_timing_end(code, id);
}

const char *where() {
    return "prog.c:42";
}

// Runs `body` in a child with the trace going to a fresh file and the given "sql" settings;
// returns the records of the file, each decoded by `decode`.
std::vector<std::string> trace_of(const std::string &settings, const std::function<void()> &body);

int32_t get32(const std::string &d, size_t at) {
    int32_t v;
    std::memcpy(&v, d.data() + at, 4);
    return v;
}

uint16_t get16(const std::string &d, size_t at) {
    uint16_t v;
    std::memcpy(&v, d.data() + at, 2);
    return v;
}

// A record of class VODE_SQL (host order) as a short text; other classes as "class N".
std::string decode(int vclass, const std::string &d) {
    if (vclass != VODE_SQL) return "class " + std::to_string(vclass);
    auto ints = [&](size_t from, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += " " + std::to_string(get32(d, from + 4 * i));
        return s;
    };
    const uint16_t type = get16(d, 0);
    if (type == VODE_REC_EXTENDED && d.size() == 24)
        return "timed " + std::to_string(get32(d, 4)) + " op " + std::to_string(get16(d, 8)) +
               ints(12, 3);
    if (type == VODE_REC_EXTENDED && d.size() == 72)
        return "stat>" + std::to_string(get32(d, 4)) + ints(12, 15);
    if (type == STMT_TIMING_REC_STATISTICS && d.size() == 64) return "stat" + ints(4, 15);
    if (type == STMT_TIMING_NOTE && d.size() == 12) return "note" + ints(4, 2);
    if (type == STMT_TIMING_REC_LOCATION && d.size() >= 18) {
        const uint16_t l = get16(d, 14);
        const std::string location(d.c_str() + 16);
        const std::string text(d.c_str() + 16 + l);
        EXPECT_EQ(l, location.size() + 1);
        EXPECT_EQ(d.size(), 16 + l + text.size() + 1);
        return "loc" + ints(4, 2) + " '" + location + "' '" + text.substr(0, 20) + "'";
    }
    if (d.size() == 16 && type >= 1 && type <= 9)
        return "start op " + std::to_string(type) + ints(4, 3);
    return "odd type " + std::to_string(type) + " size " + std::to_string(d.size());
}

std::vector<std::string> trace_of(const std::string &settings, const std::function<void()> &body) {
    KhuRoot khu;
    const std::string path = khu.at("sql.vode");
    ChildResult r = run_in_child([&] {
        al_set_clock_source(fake_clock);
        vode_set_loc_callback(where);
        vode_set_logfile(path.c_str());
        vode_parse_settings(settings.c_str());
        body();
        vode_close_file();
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << "signal " << r.signal << "\n" << r.err;
    std::vector<std::string> records;
    const std::string file = read_file(path);
    size_t at = 0;
    while (at + 12 <= file.size()) {
        const auto *h = reinterpret_cast<const unsigned char *>(file.data() + at);
        const int vclass = h[8] << 8 | h[9];
        const size_t length = static_cast<size_t>(h[10] << 8 | h[11]);
        if (at + 12 + length > file.size()) break;
        std::string data = file.substr(at + 12, length);
        vode_convert_record(vclass, reinterpret_cast<unsigned char *>(data.data()),
                            static_cast<int>(length), 1);
        records.push_back(decode(vclass, data));
        at += 12 + length;
    }
    EXPECT_EQ(at, file.size()) << "cut record";
    return records;
}

// A statement prepared in 5 ms, executed in 3 ms, retried in 7 ms, fetched twice (1 ms and 4 ms)
// and closed in 2 ms, with its location given after the prepare.
void typical_statement() {
    op(7, STMT_TIMING_PREPARE, 5);
    stmt_timing_set_location(7, 3, "select a from t");
    op(7, STMT_TIMING_EXEC, 3);
    op(7, STMT_TIMING_RETRY, 7);
    op(7, STMT_TIMING_FETCH, 1);
    op(7, STMT_TIMING_FETCH, 4);
    op(7, STMT_TIMING_CLOSE, 2);
}

}  // namespace

TEST(StatementTiming, StatisticsAtCloseUnderTheThreshold) {
    const std::string loc = "loc 7 3 'prog.c:42' ''";
    const std::string stat = " 7 5000 2 10000 3000 7000 2 5000 1000 4000 0 0 0 0 2000";
    struct Case {
        const char *settings;
        std::vector<std::string> expected;
    } cases[] = {
        {"sql 1 th off", {loc, "stat" + stat}},
        {"sql 1 th 0", {loc, "stat" + stat}},
        {"sql 1 th 0.01", {}},  // the longest value (7 ms) stays below 10 ms
        {"sql 1 th 0.007", {loc, "stat>7000" + stat}},
        {"sql 011 th off", {"loc 7 3 'prog.c:42' 'select a from t'", "stat" + stat}},
        {"sql 0", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(trace_of(c.settings, typical_statement), c.expected) << c.settings;
}

TEST(StatementTiming, OperationRecordsOfTheModeChosenFirst) {
    const std::string loc = "loc 7 3 'prog.c:42' ''";
    struct Case {
        const char *first, *later;  // settings at the first operation, and from the execute on
        std::vector<std::string> expected;
    } cases[] = {
        {"sql 2 th 0",
         "sql 2 th 0",
         {"timed 5000 op 1 1000 0 7", loc, "timed 3000 op 2 1000 5000000 7",
          "timed 7000 op 9 1000 8000000 7", "timed 1000 op 3 1000 15000000 7",
          "timed 4000 op 3 1000 16000000 7", "timed 2000 op 5 1000 20000000 7"}},
        {"sql 2 th 0.004",
         "sql 2 th 0.004",
         {"timed 5000 op 1 1000 0 7", loc, "timed 7000 op 9 1000 8000000 7",
          "timed 4000 op 3 1000 16000000 7"}},
        // Later settings change neither mode; without a threshold nothing is timed.
        {"sql 2 th off",
         "sql 2 th 0",
         {"start op 1 1000 0 7", loc, "start op 2 1000 5000000 7", "start op 9 1000 8000000 7",
          "start op 3 1000 15000000 7", "start op 3 1000 16000000 7",
          "start op 5 1000 20000000 7"}},
        {"sql 0 th 0", "sql 2 th 0", {}},
        // Timed records go on after every bit is cleared, with their durations.
        {"sql 2 th 0",
         "sql 0 th 0",
         {"timed 5000 op 1 1000 0 7", loc, "timed 3000 op 2 1000 5000000 7",
          "timed 7000 op 9 1000 8000000 7", "timed 1000 op 3 1000 15000000 7",
          "timed 4000 op 3 1000 16000000 7", "timed 2000 op 5 1000 20000000 7"}},
    };
    for (const Case &c : cases) {
        const std::string later = c.later;
        const auto records = trace_of(c.first, [&] {
            op(7, STMT_TIMING_PREPARE, 5);
            vode_parse_settings(later.c_str());
            stmt_timing_set_location(7, 3, "select a from t");
            op(7, STMT_TIMING_EXEC, 3);
            op(7, STMT_TIMING_RETRY, 7);
            op(7, STMT_TIMING_FETCH, 1);
            op(7, STMT_TIMING_FETCH, 4);
            op(7, STMT_TIMING_CLOSE, 2);
        });
        EXPECT_EQ(records, c.expected) << c.first << " then " << c.later;
    }
}

// Only the statistics and the timed-operation records read a duration: under any other setting
// the operations take no time from the clock, whatever the threshold.
TEST(StatementTiming, NoClockReadsWhenNothingUsesTheDuration) {
    struct Case {
        const char *settings;
        bool reads;
    } cases[] = {
        {"sql 0 th 0", false},   {"sql 0 th off", false},
        {"sql 010 th 0", false}, {"sql 2 th off", true},  // operation start records carry the time
        {"sql 1 th off", true},  {"sql 2 th 0", true},
    };
    for (const Case &c : cases) {
        KhuRoot khu;
        const std::string path = khu.at("reads.vode");
        const std::string settings = c.settings;
        ChildResult r = run_in_child([&] {
            al_set_clock_source(fake_clock);
            vode_set_logfile(path.c_str());
            vode_parse_settings(settings.c_str());
            g_clock_reads = 0;
            typical_statement();
            std::printf("%d", g_clock_reads);
        });
        ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
        EXPECT_EQ(r.out == "0", !c.reads) << c.settings << ": " << r.out << " reads";
    }
}

TEST(StatementTiming, NotesWaitForTheLocationRecordAndGoOutLastFirst) {
    const auto records = trace_of("sql 3 th off", [] {
        stmt_timing_note_value(99);  // no current statement: nothing
        stmt_timing_begin(4, STMT_TIMING_EXEC);
        stmt_timing_note_value(11);
        stmt_timing_note_value(22);
        stmt_timing_end(STMT_TIMING_EXEC, 4);
        stmt_timing_note_value(98);  // the end cleared the current statement
        stmt_timing_set_location(4, 1, "update t");
        stmt_timing_begin(4, STMT_TIMING_FETCH);
        stmt_timing_note_value(33);  // after the location: at once
        advance_ms(2);
        stmt_timing_end(STMT_TIMING_FETCH, 4);
        op(4, STMT_TIMING_CLOSE, 0);
    });
    const std::vector<std::string> expected = {"start op 2 1000 0 4",
                                               "loc 4 1 'prog.c:42' ''",
                                               "note 4 22",
                                               "note 4 11",
                                               "start op 3 1000 0 4",
                                               "note 4 33",
                                               "start op 5 1000 2000000 4",
                                               "stat 4 0 1 0 0 0 1 2000 2000 2000 0 0 0 0 0"};
    EXPECT_EQ(records, expected);
}

TEST(StatementTiming, StatementTextIsKeptAfterTheCallerFreesIt) {
    const auto records = trace_of("sql 011 th off", [] {
        auto *text = new std::string("select b from u where c = 1");
        op(8, STMT_TIMING_PREPARE, 1);
        stmt_timing_set_location(8, 2, text->c_str());
        std::memset(text->data(), 'x', text->size());
        delete text;
        op(8, STMT_TIMING_CLOSE, 0);
    });
    const std::vector<std::string> expected = {"loc 8 2 'prog.c:42' 'select b from u wher'",
                                               "stat 8 1000 0 0 0 0 0 0 0 0 0 0 0 0 0"};
    EXPECT_EQ(records, expected);
}

TEST(StatementTiming, BadInputNeitherCrashesNorKeepsRecords) {
    KhuRoot khu;
    const std::string path = khu.at("bad.vode");
    ChildResult r = run_in_child([&] {
        al_set_clock_source(fake_clock);
        vode_set_logfile(path.c_str());
        vode_parse_settings("sql 013 th 0");
        for (int code : {-1, 0, 10, 11, 50, 110, 12345, INT_MIN, INT_MAX}) op(5, code, 1);
        stmt_timing_end(STMT_TIMING_FETCH, 6);  // an end without a begin
        stmt_timing_set_location(6, -1, nullptr);
        const std::string huge(100000, 'q');  // longer than a trace record can hold
        stmt_timing_set_location(5, 9, huge.c_str());
        op(5, STMT_TIMING_EXEC, 1);  // writes the location record before its timed record
        advance_ms(-5000);           // the clock goes back during the close
        stmt_timing_begin(5, STMT_TIMING_CLOSE);
        advance_ms(-1);
        stmt_timing_end(STMT_TIMING_CLOSE, 5);
        op(6, STMT_TIMING_CLOSE, 1);
        std::printf("%d", stmt_timing_statement_count());
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_EQ(r.out, "0");
    const std::string file = read_file(path);
    // The location record of statement 5, its text cut, fills a record exactly: the header's
    // length field holds the largest length.
    EXPECT_NE(file.find(std::string("\0\x04\xFF\xFD\0\0", 6)), std::string::npos);
}

TEST(StatementTiming, TheStatementLayerReachesTheModule) {
    const auto records = trace_of("sql 2 th off", [] {
        stmt_timing_install();  // as logon does
        SQLStatementTimingBegin(12, SQL_TIMING_FETCH);
        SQLStatementTimingEnd(SQL_TIMING_FETCH, 12);
    });
    EXPECT_EQ(records, std::vector<std::string>{"start op 3 1000 0 12"});
}

// A statement freed without its close operation (as sql_close frees it) takes its record with it:
// the records of a long-running program do not pile up.
TEST(StatementTiming, AStatementDestroyedWithoutCloseLeavesNoRecord) {
    KhuRoot khu;
    const std::string path = khu.at("destroyed.vode");
    ChildResult r = run_in_child([&] {
        al_set_clock_source(fake_clock);
        vode_set_logfile(path.c_str());
        vode_parse_settings("sql 3 th off");
        stmt_timing_install();
        auto *statement = new SQLStatement;
        statement->Break();  // timed; refused, since nothing runs
        std::printf("%d ", stmt_timing_statement_count());
        delete statement;
        std::printf("%d", stmt_timing_statement_count());
        vode_close_file();
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_EQ(r.out, "1 0");
}

// With timing off (no "sql" bit set) the operations keep no record of the statement; one made
// while timing was on goes on to its close.
TEST(StatementTiming, NoRecordIsKeptWhileTimingIsOff) {
    KhuRoot khu;
    const std::string path = khu.at("off.vode");
    ChildResult r = run_in_child([&] {
        al_set_clock_source(fake_clock);
        vode_set_logfile(path.c_str());
        vode_parse_settings("sql 0 th off");
        stmt_timing_begin(3, STMT_TIMING_EXEC);
        std::printf("%d ", stmt_timing_statement_count());
        stmt_timing_end(STMT_TIMING_EXEC, 3);
        op(3, STMT_TIMING_FETCH, 1);
        std::printf("%d ", stmt_timing_statement_count());
        vode_parse_settings("sql 1 th off");
        op(3, STMT_TIMING_FETCH, 1);
        vode_parse_settings("sql 0 th off");
        std::printf("%d ", stmt_timing_statement_count());
        op(3, STMT_TIMING_CLOSE, 1);
        std::printf("%d", stmt_timing_statement_count());
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_EQ(r.out, "0 0 1 0");
}
