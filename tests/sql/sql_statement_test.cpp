// Diagnostic records and the statement object with its method frame: the first-record query, the
// spare record that reports a failed add, statement ids, the states each method accepts, the
// exception guard, the traces of each call and the statement timing around it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/sql_trace_capture.h"
#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Statement/SQLDiagRec.h"
#include "db/lib/sql/Statement/SQLStatement.h"
#include "dbclient/c_statement_timing.h"
#include "support/replaced_new.h"
#include "support/child_process.h"

namespace {

// When positive, the allocation that brings it to 0 fails with std::bad_alloc (once).
int g_allocations_until_failure = 0;

}  // namespace

// The replacements take their memory from malloc and give it back with free, which the compiler
// cannot see through once it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(std::size_t size) {
    // Zero means disarmed, and the short circuit keeps ordinary allocations from touching the
    // counter. With 2, the first allocation brings it to 1 and succeeds, the second brings it to 0
    // and throws. The counter then rests at 0, so the allocations made while the failure is
    // handled succeed again.
    if (g_allocations_until_failure > 0 && --g_allocations_until_failure == 0)
        throw std::bad_alloc();
    // malloc(0) may return null, but operator new has to return a usable pointer even for size 0,
    // so an empty request asks for one byte.
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

namespace {

// What the first-record query of a list or a statement reported.
struct Reported {
    // The starting values match no expected result: the calls tested here return 0, 100 or -1, and
    // lengths and lines start at 0.
    int rc = -2;
    std::string sqlState;
    int native = -1;
    std::string text;
    int length = -1;
    int line = -1;
};

// Fills the outputs with marks before the query, so that one the list fails to write shows up as a
// mismatch instead of passing by chance. The state buffer holds five characters and the
// terminator.
Reported FirstOf(pSQLDiagRecList &list) {
    Reported r;
    char state[6] = "?????";
    int native = -1, line = -1;
    int16_t length = -1;
    char text[pSQLDiagRecList::kMessageBufferSize];
    text[0] = '?';
    r.rc = list.GetFirst(&line, state, &length, &native, text);
    r.sqlState = state;
    r.native = native;
    r.text = text;
    r.length = length;
    r.line = line;
    return r;
}

// Does the same through the statement. GetDiagRec takes its outputs in another order than GetFirst
// (state, native, text, length, line), so the two argument lists must not be copied from one
// another.
Reported DiagOf(SQLStatement &statement) {
    Reported r;
    char state[6] = "?????";
    int native = -1, line = -1;
    int16_t length = -1;
    char text[pSQLDiagRecList::kMessageBufferSize];
    text[0] = '?';
    r.rc = statement.GetDiagRec(state, &native, text, &length, &line);
    r.sqlState = state;
    r.native = native;
    r.text = text;
    r.length = length;
    r.line = line;
    return r;
}

// The length is passed apart from the text because the two differ when a message is cut: the query
// then gives the full length beside the shortened text. EXPECT is used throughout, so one run
// shows every field that is off.
void ExpectReported(const Reported &got, int rc, const std::string &sqlState, int native,
                    const std::string &text, int length, int line = 0) {
    EXPECT_EQ(got.rc, rc);
    EXPECT_EQ(got.sqlState, sqlState);
    EXPECT_EQ(got.native, native);
    EXPECT_EQ(got.text, text);
    EXPECT_EQ(got.length, length);
    EXPECT_EQ(got.line, line);
}

// Adds a record while the n-th allocation from now fails.
void AddFailingAt(pSQLDiagRecList &list, int allocation, const char *sqlState, int native,
                  const String &message, int line) {
    // Armed only here, after the caller has built the arguments. The String passed in has already
    // made its allocations, so the count covers what Add itself does.
    g_allocations_until_failure = allocation;
    list.Add(sqlState, native, message, line);
    // An add that makes fewer allocations than asked for leaves the counter positive. Without this
    // reset the failure would hit some later allocation of the test.
    g_allocations_until_failure = 0;
}

// ---------------------------------------------------------------- diagnostic records

TEST(SqlDiagRecList, FirstRecordQuery) {
    // A plain function pointer takes only lambdas without captures, so each fill step can use
    // nothing but its argument and static data.
    struct Case {
        const char *name;
        void (*fill)(pSQLDiagRecList &);
        int rc;
        const char *sqlState;
        int native;
        std::string text;
        int length;
        int line;
    };
    // The expected text is the first 1023 characters, which with the terminator fill a buffer of
    // 1024, while the reported length stays 2000.
    const std::string long_text(2000, 'm');
    // Static because the fill lambda below captures nothing; it could not use an ordinary local
    // such as long_text.
    static const String kLong(std::string(2000, 'm').c_str());
    // An empty list answers 100 and still writes its outputs: state 00000, an empty text and
    // zeros. With two records the older one is reported, so the second add must not show.
    const Case cases[] = {
        {"empty", [](pSQLDiagRecList &) {}, 100, "00000", 0, "", 0, 0},
        {"the first of two",
         [](pSQLDiagRecList &l) {
             l.Add("42I01", 302, String("first"), 4);
             l.Add("HY010", 0, String("second"), 0);
         },
         0, "42I01", 302, "first", 5, 4},
        {"a long message is cut, its length kept",
         [](pSQLDiagRecList &l) { l.Add("QP999", 215, kLong, 0); }, 0, "QP999", 215,
         long_text.substr(0, 1023), 2000, 0},
        {"an SQLSTATE is cut to five characters",
         [](pSQLDiagRecList &l) { l.Add("22012X", 306, "", 0); }, 0, "22012", 306, "", 0, 0},
        {"cleared",
         [](pSQLDiagRecList &l) {
             // Leaves a record that would be reported with 0 and HY010 if Clear did not remove it.
             l.Add("HY010", 0, "x", 0);
             l.Clear();
         },
         100, "00000", 0, "", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pSQLDiagRecList list;
        c.fill(list);
        ExpectReported(FirstOf(list), c.rc, c.sqlState, c.native, c.text, c.length, c.line);
    }
}

TEST(SqlDiagRecList, EveryOutputMayBeAbsent) {
    // The return code alone has to tell an empty list (100) from a filled one (0), and a single
    // output can be asked for without the rest.
    pSQLDiagRecList list;
    EXPECT_EQ(list.GetFirst(nullptr, nullptr, nullptr, nullptr, nullptr), 100);
    list.Add("HY010", 7, "x", 3);
    EXPECT_EQ(list.GetFirst(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    char state[6];
    EXPECT_EQ(list.GetFirst(nullptr, state, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(state, "HY010");
}

// Whichever allocation of an add fails, the add reports its own codes with an empty message in
// place of the earlier records, ignores later adds, frees what it made (the sanitizer build sees
// leaks) and recovers at clear.
TEST(SqlDiagRecList, AnAddWithoutMemoryIsReportedFromTheSpare) {
    // Counts the rounds in which the add failed, so that the end of the test can tell whether a
    // failure was produced at all.
    int failures = 0;
    // Each round fails one allocation later than the round before, until the add gets through. If
    // an add made two allocations, rounds 1 and 2 would overflow and round 3 would leave the loop.
    // Ten is only an upper bound.
    for (int allocation = 1; allocation <= 10; ++allocation) {
        SCOPED_TRACE("allocation " + std::to_string(allocation));
        pSQLDiagRecList list;
        // This record gives the spare something to take precedence over; with an empty list the
        // test could not tell whether earlier records are passed over.
        list.Add("42I01", 302, String("earlier"), 0);
        AddFailingAt(list, allocation, "QP501", 501, String("the failing record's text"), 9);
        // No overflow means that the countdown was longer than the number of allocations in the
        // add. Both records must then be in the list.
        if (!list.Overflowed()) {
            // Every allocation the add makes has been failed once.
            ASSERT_EQ(list.Count(), 2);
            break;
        }
        ++failures;
        EXPECT_EQ(list.Count(), 1);  // the earlier record stays
        ExpectReported(FirstOf(list), 0, "QP501", 501, "", 0, 9);

        // Memory is available again at this point, yet the add is dropped. The overflow lasts
        // until Clear, so the failure that came first remains the one reported.
        list.Add("HY010", 0, String("later"), 0);
        EXPECT_EQ(list.Count(), 1);
        ExpectReported(FirstOf(list), 0, "QP501", 501, "", 0, 9);

        // Clear must end the overflow and drop the earlier record as well, otherwise the query
        // would now return 42I01 instead of 100.
        list.Clear();
        EXPECT_FALSE(list.Overflowed());
        ExpectReported(FirstOf(list), 100, "00000", 0, "", 0);
        // The list must take records in the normal way again, message included: "after clear" has
        // 11 characters.
        list.Add("HY010", 0, String("after clear"), 0);
        ExpectReported(FirstOf(list), 0, "HY010", 0, "after clear", 11);
    }
    // Keeps the test from passing emptily. If the replaced operator new were not in use, the first
    // add would succeed and the loop would end without checking anything.
    EXPECT_GT(failures, 0);
}

TEST(SqlDiagRecList, AMessageThatCannotBeCopiedOverflowsToo) {
    pSQLDiagRecList list;
    // The first allocation takes the counter from 2 to 1 and succeeds, the second takes it to 0
    // and fails. This reaches the case where the record exists but its text does not.
    g_allocations_until_failure = 2;  // the record, then its message
    list.Add("HY010", 0, "Function sequence error - Fetch called out of sequence", 0);
    g_allocations_until_failure = 0;
    EXPECT_TRUE(list.Overflowed());
    ExpectReported(FirstOf(list), 0, "HY010", 0, "", 0);
}

// ---------------------------------------------------------------- statement ids

// Ids count from the start of the process, so the probe runs in a freshly started copy of this
// program (a forked child would inherit the counter of the tests before it).
TEST(SqlStatementIds, CountFromOneAndAreNeverReused) {
    // The child branch. The variable is set only for the started copy, and the return at its end
    // keeps that copy from going on to start another one.
    if (std::getenv("ZDB_STATEMENT_ID_PROBE") != nullptr) {
        SQLStatement *first = new SQLStatement();
        SQLStatement *second = new SQLStatement();
        // The ids are saved before the deletes, since the objects cannot be asked afterwards.
        const int ids[2] = {first->Id(), second->Id()};
        delete first;
        delete second;
        // Created after both earlier statements are gone, so an implementation that handed out
        // freed ids would give 1 or 2 here instead of 3.
        SQLStatement third;
        // The angle brackets set the ids apart from the output that the test framework prints
        // around them in the same stream.
        std::printf("<<%d %d %d>>\n", ids[0], ids[1], third.Id());
        return;
    }
    // On Linux /proc/self/exe names the running program, so no path has to be known. The filter
    // must repeat this test's name exactly: after a rename the child would run no probe, and any
    // other test in the child could use up ids first.
    zdbtest::ChildResult r = zdbtest::run_program(
        {"/proc/self/exe", "--gtest_filter=SqlStatementIds.CountFromOneAndAreNeverReused"},
        {{"ZDB_STATEMENT_ID_PROBE", "1"}});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.out.find("<<1 2 3>>"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------- method frame

TEST(SqlStatementFrame, FetchOnANewStatementIsASequenceErrorReportedUntilTheNextCall) {
    SQLStatement statement;
    EXPECT_EQ(statement.State(), SQL_STMT_NEW);
    EXPECT_EQ(statement.Fetch(), -1);
    EXPECT_EQ(statement.State(), SQL_STMT_NEW);

    // Asked twice because reading a record must not consume it; only the next method call clears
    // it.
    const std::string text = "Function sequence error - Fetch called out of sequence";
    for (int i = 0; i < 2; ++i)
        ExpectReported(DiagOf(statement), 0, "HY010", 0, text, static_cast<int>(text.size()));

    // The next call clears the record before adding its own.
    EXPECT_EQ(statement.Close(), -1);
    // The fixed parts of the message have 49 characters and the method name is added to them: 49 +
    // 5 for Close gives 54.
    ExpectReported(DiagOf(statement), 0, "HY010", 0,
                   "Function sequence error - Close called out of sequence", 54);
}

// The methods that refuse a new statement, with the record each leaves. (The others accept it:
// Prepare, SoftPrepare, SetTimeOut, SoftClose and GetDiagRec.)
TEST(SqlStatementFrame, MethodsThatRefuseANewStatement) {
    // A call that also checks an output returns 99 when the output is wrong. As the loop expects
    // -1, that shows up as a failure of the same case.
    struct Case {
        const char *name;
        int (*call)(SQLStatement &);
        const char *sqlState = nullptr;  // "HY010" unless given
        const char *text = nullptr;      // the sequence error unless given
    };
    // The names go into the expected message as they stand. The blank at the end of
    // "GetSelectStarTables " therefore counts, and gives two blanks before "called". Retry has its
    // own state and text because the missing retry clause is found before the state is looked at.
    const Case cases[] = {
        {"BindNull", [](SQLStatement &s) { return s.BindNull(0); }},
        {"BindDate", [](SQLStatement &s) { return s.BindDate(0, 730000); }},
        {"BindInteger", [](SQLStatement &s) { return s.BindInteger(0, 1); }},
        {"BindReal", [](SQLStatement &s) { return s.BindReal(0, 1.5); }},
        {"BindRaw", [](SQLStatement &s) { return s.BindRaw(0, "ab", 2); }},
        {"BindString", [](SQLStatement &s) { return s.BindString(0, "ab", 2); }},
        {"BindTimestamp", [](SQLStatement &s) { return s.BindTimestamp(0, 1); }},
        {"Exec",
         [](SQLStatement &s) {
             // The 77 shows whether the refused call wrote its output: Exec must set the row count
             // to 0 even when it does not run.
             int rows = 77;
             const int rc = s.Exec(1, &rows);
             return rows == 0 ? rc : 99;
         }},
        {"Fetch", [](SQLStatement &s) { return s.Fetch(); }},
        {"SkipRows",
         [](SQLStatement &s) {
             // As with Exec, the count of skipped rows must be reset to 0 by a refused call.
             int skipped = 77;
             const int rc = s.SkipRows(3, &skipped);
             return skipped == 0 ? rc : 99;
         }},
        {"Break", [](SQLStatement &s) { return s.Break(); }},
        {"Close", [](SQLStatement &s) { return s.Close(); }},
        {"SaveRetryValues", [](SQLStatement &s) { return s.SaveRetryValues(); }},
        {"Retry", [](SQLStatement &s) { return s.Retry(); }, "HYS03",
         "Retry called on a statement without retry clause"},
        {"SetBufferSize", [](SQLStatement &s) { return s.SetBufferSize(10); }},
        {"GetColumnDescriptor",
         [](SQLStatement &s) {
             const SQLColumnDescriptor *d = nullptr;
             return s.GetColumnDescriptor(0, &d);
         }},
        {"GetResultColParameterName",
         [](SQLStatement &s) {
             const char *name = nullptr;
             int derived = 0;
             return s.GetResultColParameterName(0, &name, &derived);
         }},
        {"GetValueStoreAddr",
         [](SQLStatement &s) {
             SQLValueStore *v = nullptr;
             return s.GetValueStoreAddr(0, &v);
         }},
        {"GetParameterName",
         [](SQLStatement &s) {
             const char *name = nullptr;
             int type = 0;
             return s.GetParameterName(0, &name, &type);
         }},
        {"GetStatementType",
         [](SQLStatement &s) {
             int type = 0;
             return s.GetStatementType(&type);
         }},
        {"GetSelectStarTables ",
         [](SQLStatement &s) {
             SQLSelectStarTableList *list = nullptr;
             return s.GetSelectStarTables(&list);
         }},
        {"NumParameters",
         [](SQLStatement &s) {
             // Here the rule is the opposite of Exec and SkipRows: a refused call must leave the
             // caller's variable as it was.
             int n = 77;
             const int rc = s.NumParameters(&n);
             return n == 77 ? rc : 99;  // not written on failure
         }},
        {"NumResultCols", [](SQLStatement &s) { return s.NumResultCols(nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new statement for each case, so that neither its state nor a record can come from the
        // case before.
        SQLStatement statement;
        EXPECT_EQ(c.call(statement), -1);
        EXPECT_EQ(statement.State(), SQL_STMT_NEW);
        const std::string text = c.text != nullptr ? c.text
                                                   : std::string("Function sequence error - ") +
                                                         c.name + " called out of sequence";
        ExpectReported(DiagOf(statement), 0, c.sqlState != nullptr ? c.sqlState : "HY010", 0, text,
                       static_cast<int>(text.size()));
    }
}

// A statement that exposes its frame, to drive it with bodies of the tests.
class FrameProbe : public SQLStatement {
  public:
    using SQLStatement::Diagnostics;
    using SQLStatement::RunMethod;

    // Hands RunMethod an empty second argument, so only the frame and the body decide the outcome.
    int Run(const SQLMethodFrame &frame, SQLMethodBody body) { return RunMethod(frame, {}, body); }
};

// By default the frame accepts any state and asks for no further check, which leaves the guard as
// the only thing that differs. The name "Probe" is what the error messages of these tests contain.
SQLMethodFrame TestFrame(int guard, int states = kSQLAnyState, int checks = 0) {
    return {"Probe", 0x400 | 0x800, SQL_TIMING_NONE, 1, states, checks, guard, nullptr};
}

TEST(SqlStatementFrame, GuardTurnsExceptionsIntoRecords) {
    // The fields after records are read only when a record is expected, so cases without one leave
    // them at their defaults.
    struct Case {
        const char *name;
        int guard;
        void (*raise)();
        int records;
        const char *sqlState = nullptr;
        int native = 0;
        const char *text = nullptr;
        int line = 0;
    };
    // The full guard writes a record for SQLException, its subclasses and std::bad_alloc. It also
    // stops foreign exceptions, but these leave no record, so the caller sees just -1. The "any"
    // guard stops exceptions too and records none, not even an SQLException. Some codes are not
    // passed in by the throwing line: the unsupported error brings QP999 and 215 itself, the
    // syntax error 302.
    const Case cases[] = {
        {"SQLException", SQL_GUARD_FULL,
         [] { throw SQLException("42I01", 302, String("Unknown column x")); }, 1, "42I01", 302,
         "Unknown column x", 0},
        {"a subclass", SQL_GUARD_FULL, [] { throw SQLExUnsupported(String("no such join")); }, 1,
         "QP999", 215, "no such join", 0},
        {"syntax error with its position", SQL_GUARD_FULL,
         [] { throw SQLExSyntaxError("42I00", String("Syntax error"), 7); }, 1, "42I00", 302,
         "Syntax error", 7},
        {"out of memory", SQL_GUARD_FULL, [] { throw std::bad_alloc(); }, 1, "QP501", 501,
         "No more memory", 0},
        {"foreign exception", SQL_GUARD_FULL, [] { throw std::runtime_error("foreign"); }, 0},
        {"foreign non-class exception", SQL_GUARD_FULL, [] { throw 42; }, 0},
        {"any exception, no record", SQL_GUARD_ANY,
         [] { throw SQLException("42I01", 302, String("x")); }, 0},
        {"out of memory, no record", SQL_GUARD_ANY, [] { throw std::bad_alloc(); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FrameProbe statement;
        // Must be gone afterwards in every case. Where no record is expected, a count of 0 shows
        // that the frame cleared the list before running the body.
        statement.Diagnostics().Add("HY010", 0, "left over from the previous call", 0);
        EXPECT_EQ(statement.Run(TestFrame(c.guard),
                                [&]() -> int {
                                    c.raise();
                                    // Reached only if raise does not throw; the 0 would then fail
                                    // the check for -1.
                                    return 0;
                                }),
                  -1);
        EXPECT_EQ(statement.Diagnostics().Count(), c.records);
        if (c.records == 0) {
            ExpectReported(DiagOf(statement), 100, "00000", 0, "", 0);
            // The comparisons below would otherwise be made against a null state and a null text.
            continue;
        }
        // The fields are compared one by one because the table holds no message length for
        // ExpectReported.
        const Reported got = DiagOf(statement);
        EXPECT_EQ(got.rc, 0);
        EXPECT_EQ(got.sqlState, c.sqlState);
        EXPECT_EQ(got.native, c.native);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.line, c.line);
    }
}

TEST(SqlStatementFrame, UnguardedMethodsLetExceptionsThrough) {
    FrameProbe statement;
    // With no guard the list must still be cleared at the start of the call, although the
    // exception then leaves through the frame.
    statement.Diagnostics().Add("HY010", 0, "left over", 0);
    EXPECT_THROW(statement.Run(TestFrame(SQL_GUARD_NONE),
                               []() -> int { throw SQLException("42I01", 302, String("x")); }),
                 SQLException);
    EXPECT_THROW(statement.Run(TestFrame(SQL_GUARD_NONE), []() -> int { throw std::bad_alloc(); }),
                 std::bad_alloc);
    EXPECT_EQ(statement.Diagnostics().Count(), 0);  // cleared, nothing added
}

TEST(SqlStatementFrame, BodiesReturnTheirResultAndASuccessLeavesNoRecord) {
    FrameProbe statement;
    // Leaves a sequence error behind, which the first run below has to clear.
    EXPECT_EQ(statement.Fetch(), -1);
    // The frame passes the body's result on unchanged. That includes -1: a body that fails without
    // adding a record gets none from the frame.
    for (int result : {0, 100, -1}) {
        EXPECT_EQ(statement.Run(TestFrame(SQL_GUARD_FULL), [&] { return result; }), result);
        ExpectReported(DiagOf(statement), 100, "00000", 0, "", 0);
    }
}

// The further checks on a new statement (no cursor, no RETRY clause); a failed check skips the
// body.
TEST(SqlStatementFrame, FurtherChecks) {
    // A new statement is not in this state, so the cases using this mask fail the state check.
    const int executed = SQLInState(SQL_STMT_EXECUTED);
    struct Case {
        const char *name;
        int states;
        int checks;
        const char *sqlState;  // null: the body runs
        const char *text;
    };
    // The last three cases fail two checks at once, and the record tells which was made first. The
    // state comes before the cursor and before the ordinary retry check, while
    // SQL_CHECK_RETRY_CLAUSE_FIRST puts the retry clause ahead of the state.
    const Case cases[] = {
        {"no open cursor wanted", kSQLAnyState, SQL_CHECK_NO_OPEN_CURSOR, nullptr, nullptr},
        {"open cursor wanted", kSQLAnyState, SQL_CHECK_OPEN_CURSOR, "24000",
         "There is no open cursor associated with the current statement"},
        {"retry clause wanted", kSQLAnyState, SQL_CHECK_RETRY_CLAUSE, "HYS03",
         "Probe called on a statement without retry clause"},
        {"state before retry clause", executed, SQL_CHECK_RETRY_CLAUSE, "HY010",
         "Function sequence error - Probe called out of sequence"},
        {"retry clause before state", executed, SQL_CHECK_RETRY_CLAUSE_FIRST, "HYS03",
         "Probe called on a statement without retry clause"},
        {"state before cursor", executed, SQL_CHECK_OPEN_CURSOR, "HY010",
         "Function sequence error - Probe called out of sequence"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FrameProbe statement;
        // The return code alone would not show whether a refused body had still been run, so the
        // body leaves a mark.
        bool ran = false;
        const int rc = statement.Run(TestFrame(SQL_GUARD_FULL, c.states, c.checks), [&] {
            ran = true;
            return 0;
        });
        EXPECT_EQ(ran, c.sqlState == nullptr);
        if (c.sqlState == nullptr) {
            EXPECT_EQ(rc, 0);
            continue;
        }
        EXPECT_EQ(rc, -1);
        const std::string text = c.text;
        ExpectReported(DiagOf(statement), 0, c.sqlState, 0, text, static_cast<int>(text.size()));
    }
}

// ---------------------------------------------------------------- traces and timing

using TraceCapture = zdbtest::SqlTraceCapture;

// Gives an address as sixteen lower-case hex digits with leading zeros, the form the trace lines
// use: 0x7f00 becomes 0000000000007f00 and null becomes sixteen zeros. The cast to unsigned long
// long matches the format on any platform.
std::string Hex16(const void *address) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
    return text;
}

TEST(SqlStatementTrace, EveryCallWritesOneEntryAndOneExitLine) {
    // The mask is written in octal: 2000 is 2 * 512 = 1024, which is 0x400.
    TraceCapture trace("2000");  // 0x400
    // Made with new so that the test chooses when the destructor runs and can still read its trace
    // line afterwards.
    SQLStatement *statement = new SQLStatement();
    const std::string p = "[" + std::to_string(statement->Id()) + "] ";
    // Take hands over what was written since the last Take, so each comparison covers just the
    // calls in between.
    EXPECT_EQ(trace.Take(), p + "SQLStatement::Constructor\n");

    struct Case {
        int (*call)(SQLStatement &);
        const char *entry;
        const char *exit;
    };
    // Each call is refused on this new statement, and the entry line with its arguments must
    // appear all the same. Raw bytes are shown in hex, and a string only up to the given length:
    // "abcdef" with length 3 is traced as 'abc'.
    const Case cases[] = {
        {[](SQLStatement &s) { return s.Fetch(); }, "SQLStatement::Fetch()",
         "SQLStatement::Fetch() returns -1"},
        {[](SQLStatement &s) {
             int rows;
             return s.Exec(5, &rows);
         },
         "SQLStatement::Exec( Compnr=5 )", "SQLStatement::Exec() returns -1 nrows 0"},
        {[](SQLStatement &s) {
             int skipped;
             return s.SkipRows(10, &skipped);
         },
         "SQLStatement::SkipRows(10)", "SQLStatement::SkipRows() returns -1"},
        {[](SQLStatement &s) { return s.BindNull(2); },
         "SQLStatement::BindNull( ParameterNumber=2)", "SQLStatement::BindNull() returns -1"},
        {[](SQLStatement &s) { return s.BindDate(0, 730000); },
         "SQLStatement::BindDate( ParameterNumber=0 Date=730000)",
         "SQLStatement::BindDate() returns -1"},
        {[](SQLStatement &s) { return s.BindInteger(1, -7); },
         "SQLStatement::BindInteger( ParameterNumber=1 Integer=-7)",
         "SQLStatement::BindInteger() returns -1"},
        {[](SQLStatement &s) { return s.BindReal(0, 1.5); },
         "SQLStatement::BindReal( ParameterNumber=0 Real=1.500000)",
         "SQLStatement::BindReal() returns -1"},
        {[](SQLStatement &s) { return s.BindRaw(0, "\x01\xab", 2); },
         "SQLStatement::BindRaw( ParameterNumber=0 Raw=X'01AB' Length=2)",
         "SQLStatement::BindRaw() returns -1"},
        {[](SQLStatement &s) { return s.BindString(0, "abcdef", 3); },
         "SQLStatement::BindString( ParameterNumber=0 Str='abc' Length=3)",
         "SQLStatement::BindString() returns -1"},
        {[](SQLStatement &s) { return s.BindTimestamp(0, -1); },
         "SQLStatement::BindTimestamp( ParameterNumber=0 Timestamp=-1)",
         "SQLStatement::BindTimestamp() returns -1"},
        {[](SQLStatement &s) { return s.Break(); }, "SQLStatement::Break()",
         "SQLStatement::Break() returns -1"},
        {[](SQLStatement &s) { return s.Close(); }, "SQLStatement::Close()",
         "SQLStatement::Close() returns -1"},
        {[](SQLStatement &s) { return s.SaveRetryValues(); }, "SQLStatement::SaveRetryValues()",
         "SQLStatement::SaveRetryValues() returns -1"},
        {[](SQLStatement &s) { return s.Retry(); }, "SQLStatement::Retry()",
         "SQLStatement::Retry() returns -1"},
        {[](SQLStatement &s) { return s.SetBufferSize(0); },
         "SQLStatement::SetBufferSize( BufferSize = 0 )",
         "SQLStatement::SetBufferSize() returns -1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(c.call(*statement), -1);
        EXPECT_EQ(trace.Take(), p + c.entry + "\n" + p + c.exit + "\n");
    }

    // The metadata queries are traced with 0x800 only.
    int count = 0;
    // Writes no trace line under this mask but does leave its sequence error, which the GetDiagRec
    // call below then reports.
    EXPECT_EQ(statement->NumParameters(&count), -1);
    EXPECT_EQ(trace.Take(), "");

    // GetDiagRec is traced with the statement methods; its entry shows the output addresses.
    char state[6], text[1024];
    int native, line;
    int16_t length;
    EXPECT_EQ(statement->GetDiagRec(state, &native, text, &length, &line), 0);
    // The entry line holds the addresses of the outputs, the exit line the values found. The
    // length follows from the method name: 49 + 13 for NumParameters gives 62.
    EXPECT_EQ(trace.Take(),
              p + "SQLStatement::GetDiagRec( RecordNumber=1 SqlState=" + Hex16(state) +
                  " pNativeError=" + Hex16(&native) + " MessageText=" + Hex16(text) +
                  " BufferLength=1024 pTextLength=" + Hex16(&length) +
                  " pLineNumber=" + Hex16(&line) + " )\n" + p +
                  "SQLStatement::GetDiagRec( SqlState=HY010 NativeError=0 "
                  "MessageText=\"Function sequence error - NumParameters called out of "
                  "sequence\" TextLength=62 LineNumber=0 ) returns 0\n");

    delete statement;
    EXPECT_EQ(trace.Take(), p + "SQLStatement::Destructor\n");
}

TEST(SqlStatementTrace, MetadataQueriesAreTracedWith0x800) {
    // Octal again: 4000 is 4 * 512 = 2048, which is 0x800.
    TraceCapture trace("4000");  // 0x800
    SQLStatement statement;
    const std::string p = "[" + std::to_string(statement.Id()) + "] ";
    // Drops anything written so far, so that the next comparison starts at NumParameters.
    trace.Take();

    int count = 0;
    EXPECT_EQ(statement.NumParameters(&count), -1);
    EXPECT_EQ(trace.Take(), p + "SQLStatement::NumParameters( pParameterCount=" + Hex16(&count) +
                                " )\n" + p +
                                "SQLStatement::NumParameters( ParameterCount=0 ) returns -1\n");
    int type = 0;
    EXPECT_EQ(statement.GetStatementType(&type), -1);
    EXPECT_EQ(trace.Take(), p + "SQLStatement::GetStatementType( pStmtType=" + Hex16(&type) +
                                " )\n" + p + "SQLStatement::GetStatementType() returns -1\n");
    // GetDiagRec without outputs still traces the record it found.
    EXPECT_EQ(statement.GetDiagRec(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // Null outputs appear in the entry line as sixteen zeros, while the exit line still shows the
    // record's values. GetDiagRec is thus traced under 0x800 as well as under 0x400.
    const std::string zero = Hex16(nullptr);
    EXPECT_EQ(trace.Take(), p + "SQLStatement::GetDiagRec( RecordNumber=1 SqlState=" + zero +
                                " pNativeError=" + zero + " MessageText=" + zero +
                                " BufferLength=1024 pTextLength=" + zero + " pLineNumber=" + zero +
                                " )\n" + p +
                                "SQLStatement::GetDiagRec( SqlState=HY010 NativeError=0 "
                                "MessageText=\"Function sequence error - GetStatementType "
                                "called out of sequence\" TextLength=65 LineNumber=0 ) "
                                "returns 0\n");
}

TEST(SqlStatementTrace, NothingIsWrittenWithoutTheStatementClasses) {
    // Octal 77 is 63, or 0x3f, which contains neither 0x400 nor 0x800.
    TraceCapture trace("77");  // other classes only
    {
        // The inner block ends the statement before Take, so a line from the destructor would be
        // caught too.
        SQLStatement statement;
        statement.Fetch();
        statement.GetDiagRec(nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    EXPECT_EQ(trace.Take(), "");
}

// Records the timing calls; the fixture installs and removes the recorder.
std::vector<std::string> g_timing;

// The callbacks are plain functions shared by the whole process, which is why they record into a
// global and why they must be removed after each test.
class SqlStatementTiming : public ::testing::Test {
  protected:
    void SetUp() override {
        g_timing.clear();
        // The two callbacks take their arguments in opposite order, id then operation at the start
        // and operation then id at the end. The recorded strings keep that order: operation 3 on
        // statement 7 gives "begin 7 3" and "end 3 7".
        SQLSetStatementTiming(
            [](int id, int op) {
                g_timing.push_back("begin " + std::to_string(id) + " " + std::to_string(op));
            },
            [](int op, int id) {
                g_timing.push_back("end " + std::to_string(op) + " " + std::to_string(id));
            },
            nullptr);
    }
    void TearDown() override { SQLSetStatementTiming(nullptr, nullptr, nullptr); }
};

TEST_F(SqlStatementTiming, TimedMethodsReportTheirOperationAroundTheCall) {
    // One statement serves all cases, since the refused calls leave it new.
    SQLStatement statement;
    const std::string id = std::to_string(statement.Id());
    struct Case {
        int (*call)(SQLStatement &);
        int operation;  // 0: not timed
    };
    // Fetch and SkipRows share operation 3. The timed calls are all refused for lack of a prepared
    // statement, yet both events are expected, so the timing also encloses calls whose checks
    // fail.
    const Case cases[] = {
        {[](SQLStatement &s) {
             int rows;
             return s.Exec(0, &rows);
         },
         2},
        {[](SQLStatement &s) { return s.Fetch(); }, 3},
        {[](SQLStatement &s) {
             int skipped;
             return s.SkipRows(1, &skipped);
         },
         3},
        {[](SQLStatement &s) { return s.Break(); }, 4},
        {[](SQLStatement &s) { return s.Close(); }, 5},
        {[](SQLStatement &s) { return s.Retry(); }, 9},
        {[](SQLStatement &s) { return s.SaveRetryValues(); }, 0},
        {[](SQLStatement &s) { return s.BindInteger(0, 1); }, 0},
        {[](SQLStatement &s) { return s.SetBufferSize(1); }, 0},
        {[](SQLStatement &s) { return s.NumResultCols(nullptr); }, 0},
        {[](SQLStatement &s) { return s.GetDiagRec(nullptr, nullptr, nullptr, nullptr, nullptr); },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.operation);
        g_timing.clear();
        c.call(statement);
        // Stays empty for operation 0, so an untimed method must produce no event at all. For the
        // others the whole list is compared, which also catches a doubled or misplaced event.
        std::vector<std::string> expected;
        if (c.operation != 0) {
            const std::string op = std::to_string(c.operation);
            expected = {"begin " + id + " " + op, "end " + op + " " + id};
        }
        EXPECT_EQ(g_timing, expected);
    }
}

}  // namespace
