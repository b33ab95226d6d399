// The exported SQL functions over statement handles, run on the fake execution trees with a
// recording host: the host callback table, invalid handles, parsing and the engine choice,
// binding, execution with external variables, fetching into host images, table records, the
// cursor and retry operations, and the forms of the error messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/Legacy/SQLClassicHandle.h"
#include "db/lib/sql/Legacy/SQLHostCallbacks.h"
#include "db/lib/sql/Statement/SQLStatementParameter.h"
#include "sql_host_support.h"
#include "sql_value_support.h"
#include "classic/model/qc_error.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/replaced_new.h"
#include "db/lib/sql/Common/SQLClock.h"
#include "db/lib/sql/Statement/SQLStatementRegistry.h"
#include "dbclient/c_dbres.h"
#include "zdb_log.h"

namespace {

// When positive, every allocation of at least this many bytes fails.
size_t g_failFrom = 0;

}  // namespace

// Replaces the global allocator of the whole test program, so the threshold in g_failFrom reaches
// allocations made inside the library as well. The limit is inclusive: with 100000, a request for
// 100000 bytes throws and one for 99999 goes to malloc. A request of zero bytes is raised to one
// because operator new must return a non-null pointer, and malloc(0) may return null. Memory comes
// from malloc, so the operator delete paired with it has to release it with free.
void *operator new(std::size_t size) {
    if (g_failFrom > 0 && size >= g_failFrom) throw std::bad_alloc();
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

using namespace sqlhost;
using sqlfake::Value;
using Strings = std::vector<std::string>;

namespace {

::testing::Environment *const g_tools = ::testing::AddGlobalTestEnvironment(new NewestTools);
::testing::Environment *const g_languages =
    ::testing::AddGlobalTestEnvironment(new sqlvalue::ThreeDataLanguages);

// The five callbacks the library starts with, taken before any test installs its own.
struct Defaults {
    // Held in the order of the codes array in the constructor: slot[0] is the create callback and
    // slot[4] the where-used one. Tests that reinstall the defaults depend on these positions.
    sql_func slot[5];
    // A slot can be read only by installing something in it, so each callback is taken out by
    // installing null and put back by the second call at once. Without that second call the
    // library would be left with empty slots.
    Defaults() {
        const int codes[5] = {SQL_FUNC_CRT_EXTVAR, SQL_FUNC_GET_EXTVAR, SQL_FUNC_PUT_EXTVAR,
                              SQL_FUNC_ERROR, SQL_WHERE_USED};
        for (int i = 0; i < 5; ++i) {
            slot[i] = sql_init_func(codes[i], nullptr);
            sql_init_func(codes[i], slot[i]);
        }
    }
};
// Constructed during static initialisation, before main runs any fixture. Built later, it would
// collect the recording callbacks of the fixture instead of the ones the library starts with.
const Defaults g_defaults;

// A query of the given columns and rows.
sqlfake::Statement Query(std::vector<sqlfake::Column> columns,
                         std::vector<std::vector<Value>> rows) {
    // Targets are not set here. Unless a test passes them in Extras, the column "a" is delivered
    // to the host variable ":a", which is why tests register names with a leading colon.
    sqlfake::Statement q;
    q.columns = std::move(columns);
    q.rows = std::move(rows);
    return q;
}

// A query of one INTEGER column "n" over the rows 1 .. count.
sqlfake::Statement Numbers(int count) {
    // The columns member keeps the fake's own default, the one column "n", so tests using this
    // query register the host variable ":n". A count of 0 skips the loop and gives a query without
    // rows, which the fetch tests use for the empty result.
    sqlfake::Statement q;
    for (int i = 1; i <= count; ++i) q.rows.push_back({i});
    return q;
}

// ---------------------------------------------------------------- the callback table

using HostCallbacks = HostTest;

// Follows one slot through a chain of installs, where each call must return what the one before it
// put in: Create, then a, then b, then null. The fixture's Create is back in the slot at the end.
// The suite names in this file are aliases of HostTest, so they group the tests but share one
// setup.
TEST_F(HostCallbacks, InstallReturnsThePreviousFunctionOfTheSlot) {
    // The unary plus turns the captureless lambda into a plain function pointer, which can then be
    // compared and stored in a slot. The test looks at the addresses and has no need to run the
    // bodies.
    auto a = Fn(+[](const char *, unsigned char *, void **, int, int) -> sql_extvar { return 1; });
    auto b = Fn(+[](const char *, unsigned char *, void **, int, int) -> sql_extvar { return 2; });
    EXPECT_EQ(sql_init_func(SQL_FUNC_CRT_EXTVAR, a), Fn(Create));
    EXPECT_EQ(sql_init_func(SQL_FUNC_CRT_EXTVAR, b), a);
    // Other codes change nothing here and give null; every code reaches the classic engine first.
    EXPECT_EQ(sql_init_func(2, a), nullptr);
    // The proof that codes 2 and 3 left the slot alone is the next check, which still gets b back
    // from it.
    EXPECT_EQ(sql_init_func(3, a), nullptr);
    EXPECT_EQ(sql_init_func(SQL_FUNC_CRT_EXTVAR, nullptr), b);
    EXPECT_EQ(sql_init_func(SQL_FUNC_CRT_EXTVAR, Fn(Create)), nullptr);
    // One entry for each of the six calls above, in order, including the two codes that install
    // nothing and the call that passes null.
    EXPECT_EQ(TheClassic().calls, (Strings{"initFunc(5)", "initFunc(5)", "initFunc(2)",
                                           "initFunc(3)", "initFunc(5)", "initFunc(5)"}));
    // Each slot is its own.
    EXPECT_EQ(sql_init_func(SQL_FUNC_ERROR, Fn(Error)), Fn(Error));
    // Getting the fixture's own functions back here shows that the changes made under the create
    // code did not spill into the error and where-used slots.
    EXPECT_EQ(sql_init_func(SQL_WHERE_USED, Fn(WhereUsed)), Fn(WhereUsed));
}

// Runs in a child process because the lines are read from its standard error, and because the
// slots overwritten there stay as they were in the test program. The two rounds must print the
// same text: an emptied slot behaves like the default callback.
TEST_F(HostCallbacks, DefaultsAndEmptySlotsWriteTheirLine) {
    for (bool empty : {false, true}) {
        zdbtest::ChildResult r = zdbtest::run_in_child([&] {
            // Must list the codes in the same order as the constructor of Defaults, since slot[i]
            // is installed under codes[i].
            const int codes[5] = {SQL_FUNC_CRT_EXTVAR, SQL_FUNC_GET_EXTVAR, SQL_FUNC_PUT_EXTVAR,
                                  SQL_FUNC_ERROR, SQL_WHERE_USED};
            for (int i = 0; i < 5; ++i)
                sql_init_func(codes[i], empty ? nullptr : g_defaults.slot[i]);
            unsigned char type = 9;
            int32_t length = 0;
            double area = 0;
            void *record = nullptr;
            // Each check in the child leaves with its own exit code, so a failure shown by the
            // parent names the step: 1 for create, 2 for get. Reaching the end of the lambda
            // counts as exit code 0. A result of 0 from create means that the host has no such
            // variable.
            if (SQLHost::CreateExtVar("x", 1, &record) != 0) std::_Exit(1);
            if (SQLHost::GetExtVar(5, &area, &type, &length) != 0) std::_Exit(2);
            SQLHost::PutExtVar(5, "", 3, 0, nullptr);
            SQLHost::ReportError(0, "text");
            SQLHost::WhereUsedForwarder("t", 2);
        });
        EXPECT_TRUE(r.exited && r.exit_code == 0) << r.exit_code;
        // The five lines appear in the order of the five calls in the child, one line for each
        // call.
        EXPECT_EQ(r.err,
                  "Function SQL_FUNC_CRT_EXTVAR not defined\n"
                  "Function SQL_FUNC_GET_EXTVAR not defined\n"
                  "Function SQL_FUNC_PUT_EXTVAR not defined\n"
                  "Function SQL_FUNC_ERROR not defined\n"
                  "Function SQL_WHERE_USED not defined\n")
            << (empty ? "empty slots" : "defaults");
    }
}

// The order inside the child matters. sql_init_func passes a callback on to the classic engine
// that is set at that moment, so the built-in entries have to be selected before the error
// callback is installed. The message is formatted before it arrives: "classic %d" with 5 is
// recorded as "0|classic 5", the number first and the text after the bar.
TEST_F(HostCallbacks, TheErrorCallbackAlsoReachesTheClassicEngine) {
    zdbtest::ChildResult r = zdbtest::run_in_child([] {
        SQLSetClassicEngine(nullptr);  // the built-in classic entries
        sql_init_func(SQL_FUNC_ERROR, Fn(Error));
        qc_error("classic %d", 5);
        if (TheHost().errors != Strings{"0|classic 5"}) std::_Exit(1);
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.exit_code;
}

// Parses one text in three ways: without the flag, twice with it, and without it again. The first
// parse fills the statement cache, so the flagged rounds show that the names are kept with the
// cached form and do not depend on a fresh parse. In the recorded strings the number after the
// slash is 2 for a table and 3 for a column.
TEST_F(HostCallbacks, WhereUsedReachesTheHostOnlyWithFlag8) {
    Extras extras;
    extras.tables = {"ttdsls040"};
    extras.columns = {"ttdsls040.orno", "ttdsls040.a_very_long_column_name"};
    DefineText("select where used", Numbers(1), extras);
    SQLClassicHandle *plain = sql_parse("select where used", 1, 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(TheHost().whereUsed.empty());
    sql_close(plain);

    // The text is in the statement cache now: its names are reported all the same, every time.
    const Strings names = {"ttdsls040/2", "ttdsls040.orno/3", "ttdsls040.a_very_lo/3"};
    // The recorded names are cleared in each round, so a report left over from the first round
    // cannot satisfy the second.
    for (int round = 0; round < 2; ++round) {
        TheHost().whereUsed.clear();
        SQLClassicHandle *h = sql_parse("select where used", 1, SQL_PARSE_WHERE_USED);
        ASSERT_NE(h, nullptr);
        // A column name is cut to the 19 characters of the host's buffer.
        EXPECT_EQ(TheHost().whereUsed, names) << round;
        sql_close(h);
    }
    // A statement that does not ask reuses the cached form.
    TheHost().whereUsed.clear();
    // An unchanged parse count is the evidence that the last statement came from the cache.
    const int parses = sqlfake::Log().parses;
    SQLClassicHandle *again = sql_parse("select where used", 1, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(sqlfake::Log().parses, parses);
    EXPECT_TRUE(TheHost().whereUsed.empty());
    sql_close(again);
}

// The default create callback returns 0 for every name, which sql_exec takes as an unknown
// variable. The expected standard error holds the callback's line once although the query also has
// the output variable ":n": the exec stops at the first variable it cannot find.
TEST_F(HostCallbacks, DefaultCreateCallbackLeavesVariablesUnknown) {
    sqlfake::Statement q = Numbers(1);
    q.markers = {{"p"}};
    DefineText("select with p", q);
    zdbtest::ChildResult r = zdbtest::run_in_child([] {
        sql_init_func(SQL_FUNC_CRT_EXTVAR, g_defaults.slot[0]);
        SQLClassicHandle *h = sql_parse("select with p", 1, 0);
        if (h == nullptr) std::_Exit(1);
        if (sql_exec(h, 0) != -1 || zdb_errno != 301) std::_Exit(2);
        // The host callback receives 0 as its number, while the native error 301 goes to zdb_errno
        // and into the text. Other expectations in this file that start with "0|" have the same
        // split.
        if (TheHost().errors != Strings{"0|SQLState HYL04: External variable 'p' not found (301)"})
            std::_Exit(3);
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.exit_code;
    EXPECT_EQ(r.err, "Function SQL_FUNC_CRT_EXTVAR not defined\n");
}

// ---------------------------------------------------------------- invalid handles

using InvalidHandles = HostTest;

// Passes three kinds of bad pointer to the statement functions and expects the same refusal from
// each: -1, error 314 and a host message with the pointer's digits. No statement may be parsed
// between closing the handle and the checks, because the allocator could give the same address to
// a new handle, which would then be valid.
TEST_F(InvalidHandles, AreRefusedWithoutBeingRead) {
    DefineText("select one", Numbers(1));
    SQLClassicHandle *closed = sql_parse("select one", 1, 0);
    ASSERT_NE(closed, nullptr);
    ASSERT_EQ(sql_close(closed), 0);
    const std::string closedHex = SQLUtil::PointerToHex(closed);
    struct Case {
        const char *name;
        SQLClassicHandle *handle;
        std::string digits;
    };
    // Never mapped: reading it would crash the test.
    auto *unmapped = reinterpret_cast<SQLClassicHandle *>(uintptr_t{0x0000123400000078});
    // The digits are the bytes of the pointer in memory order, lowest first. The address
    // 0x0000123400000078 is stored as 78 00 00 00 34 12 00 00 and so is written
    // "7800000034120000".
    const Case cases[] = {
        {"null", nullptr, "0000000000000000"},
        {"closed", closed, closedHex},
        {"never a handle", unmapped, "7800000034120000"},
    };
    using Call = int (*)(SQLClassicHandle *);
    // Captureless lambdas give calls with different parameters one signature, so a single loop can
    // run them. A new function that takes a handle belongs in this list too.
    const Call calls[] = {
        [](SQLClassicHandle *h) {
            int32_t v = 1;
            return sql_bind_input(h, "p", 3, 4, &v);
        },
        [](SQLClassicHandle *h) {
            int32_t v = 1;
            return sql_wh_bind(h, "p", 3, 4, &v);
        },
        [](SQLClassicHandle *h) { return sql_sel_bind(h, "n", 1); },
        [](SQLClassicHandle *h) { return sql_exec(h, 0); },
        [](SQLClassicHandle *h) { return sql_fetch(h); },
        [](SQLClassicHandle *h) { return sql_break(h); },
        [](SQLClassicHandle *h) { return sql_close(h); },
        [](SQLClassicHandle *h) {
            int native = 5;
            const char *message = "untouched";
            // A refused sql_get_error must leave its outputs as they were. If either was written,
            // the lambda returns 99, which then fails the common check for -1.
            const int rc = sql_get_error(h, &native, &message);
            return native == 5 && std::string(message) == "untouched" ? rc : 99;
        },
        [](SQLClassicHandle *h) { return sql_action_type(h); },
        [](SQLClassicHandle *h) { return sql_save_rpoint(h); },
        [](SQLClassicHandle *h) { return sql_retry(h); },
        [](SQLClassicHandle *h) { return sql_query_with_rpoint(h); },
        [](SQLClassicHandle *h) { return sql_set_timeout(h, 5); },
        [](SQLClassicHandle *h) { return sql_set_rds_full(h, 5); },
    };
    for (const Case &c : cases) {
        for (size_t i = 0; i < std::size(calls); ++i) {
            // Both places where an error shows are reset before each call, so a call that reports
            // nothing cannot pass on the result of the one before it.
            TheHost().errors.clear();
            zdb_errno = 0;
            EXPECT_EQ(calls[i](c.handle), -1) << c.name << " call " << i;
            EXPECT_EQ(zdb_errno, 314) << c.name << " call " << i;
            EXPECT_EQ(TheHost().errors, Strings{"0|SQLState HYL00: Invalid Sql id: " + c.digits})
                << c.name << " call " << i;
        }
    }
    // A bad handle is turned away before an engine is chosen, so the classic engine sees none of
    // these calls.
    EXPECT_TRUE(TheClassic().calls.empty());
}

// ---------------------------------------------------------------- parse and engine choice

using Parse = HostTest;

// Fixes the numbers returned by sql_action_type: 1 for a select, 2 for an update and 4 for a
// delete.
TEST_F(Parse, StatementTypesAndNoErrorAfterSuccess) {
    sqlfake::Statement update;
    update.kind = SQL_KIND_UPDATE;
    sqlfake::Statement del;
    del.kind = SQL_KIND_DELETE;
    DefineText("select one", Numbers(1));
    DefineText("update some", update);
    DefineText("delete some", del);
    const std::pair<const char *, int> cases[] = {
        {"select one", 1}, {"update some", 2}, {"delete some", 4}};
    for (const auto &[text, type] : cases) {
        // A leftover error number from earlier work. A successful parse has to reset it to 0, so
        // callers may test zdb_errno after the call without clearing it first.
        zdb_errno = 7;
        SQLClassicHandle *h = sql_parse(text, 1, 0);
        ASSERT_NE(h, nullptr) << text;
        EXPECT_EQ(zdb_errno, 0);
        EXPECT_EQ(sql_action_type(h), type) << text;
        // ErrorOf joins the native number and the message of sql_get_error with a bar, so "0|"
        // stands for no error and an empty message.
        EXPECT_EQ(ErrorOf(h), "0|");
        EXPECT_EQ(sql_query_with_rpoint(h), 0);
        EXPECT_EQ(sql_close(h), 0);
    }
    EXPECT_TRUE(TheHost().errors.empty());
}

// A failed parse gives no handle, so zdb_errno and the error callback are the caller's sources for
// the reason. SQL_PARSE_QUIET silences the callback but still leaves 302 in zdb_errno. The syntax
// error reaches the host with the number 1, the other failures with 0.
TEST_F(Parse, FailuresReturnNullWithTheirErrors) {
    sqlfake::Statement broken = Numbers(1);
    broken.failParse = true;
    DefineText("broken", broken);
    // The first member of Extras holds the targets by column position. The empty second entry
    // leaves column "b" without a variable, and the message counts from one, hence "select item
    // 2".
    DefineText("no target", Query({{"a"}, {"b"}}, {}), Extras{{":a", ""}, {}, {}, {}});
    DefineText("array column", Query({{"a", ZSQL_ARRAY}}, {}));
    struct Case {
        const char *text;
        int flags;
        Strings errors;
    };
    const Case cases[] = {
        {"broken", 0, {"1|SQLState 37000: Syntax error (error 302)"}},
        {"broken", SQL_PARSE_QUIET, {}},
        {"no target", 0, {"0|SQLState HYL06: select item 2 must be bound explicitly (302)"}},
        {"no target", SQL_PARSE_QUIET, {}},
        {"array column", 0, {"0|SQLState HYC00: select item 1 has no host type (302)"}},
    };
    for (const Case &c : cases) {
        TheHost().errors.clear();
        EXPECT_EQ(sql_parse(c.text, 1, c.flags), nullptr) << c.text;
        EXPECT_EQ(zdb_errno, 302) << c.text;
        EXPECT_EQ(TheHost().errors, c.errors) << c.text << " " << c.flags;
    }
}

TEST_F(Parse, TracesTheModeAndAFailure) {
    DefineText("select one", Numbers(1));
    DefineText("no target", Query({{"a"}}, {}), Extras{{""}, {}, {}, {}});
    TraceCapture trace("2000");
    SQLClassicHandle *h = sql_parse("select one", 1, 0x2 | 0x4 | 0x10 | 0x20 | SQL_PARSE_QUIET);
    ASSERT_NE(h, nullptr);
    // Read before the close, because the handle and its statement must not be touched afterwards.
    const int id = h->statement->Id();
    sql_close(h);
    EXPECT_NE(trace.Text().find("SQLStatement::Prepare( SessionId=1 Mode=567 )"),
              std::string::npos);
    ASSERT_EQ(sql_parse("no target", 1, 0), nullptr);
    // Statement ids rise by one with each statement made. The failed parse returns no handle to
    // ask, so its id is worked out as the one after the statement closed above. Making another
    // statement between the two parses would break this expectation.
    const std::string expected = "[" + std::to_string(id + 1) +
                                 "] sql_parse() returns NULL\n   SQLState HYL06: select item 1 "
                                 "must be bound explicitly (302)\n";
    EXPECT_NE(trace.Text().find(expected), std::string::npos) << trace.Text();
}

// Once a handle belongs to the classic engine, each exported function hands its arguments on and
// returns the engine's result unchanged. The fake returns 42 from every entry, a value the handle
// functions do not produce themselves in these tests, so each 42 shows that the call was really
// forwarded.
TEST_F(Parse, ClassicEngineRunsBehindTheSameFunctions) {
    // Takes one statement id as a mark. If the parse made an SQLStatement of its own, the id of
    // the second local object would be at least two higher than this one.
    SQLStatement probe;
    SQLClassicHandle *h = sql_parse("classic text", 9, SQL_PARSE_CLASSIC | 0x1 | 0x80 | 0x8);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->statement, nullptr);
    SQLStatement after;
    EXPECT_EQ(after.Id(), probe.Id() + 1);  // no SQLStatement was made in between
    TheClassic().result = 42;
    int32_t v = 3;
    int native = 0;
    const char *message = nullptr;
    EXPECT_EQ(sql_bind_input(h, "x", 3, 4, &v), 42);
    EXPECT_EQ(sql_wh_bind(h, "y", 6, 2, &v), 42);
    EXPECT_EQ(sql_sel_bind(h, "z", 8), 42);
    // The classic engine gets the whole number, logged below as 74565, which is 0x12345. The other
    // engine uses just the low 16 bits, as the exec test further down shows.
    EXPECT_EQ(sql_exec(h, 0x12345), 42);
    EXPECT_EQ(sql_fetch(h), 42);
    EXPECT_EQ(sql_break(h), 42);
    EXPECT_EQ(sql_get_error(h, &native, &message), 42);
    EXPECT_EQ(native, 77);
    EXPECT_STREQ(message, "classic message");
    EXPECT_EQ(sql_action_type(h), 42);
    EXPECT_EQ(sql_query_with_rpoint(h), 42);
    EXPECT_EQ(sql_save_rpoint(h), 42);
    EXPECT_EQ(sql_retry(h), 42);
    EXPECT_EQ(sql_set_timeout(h, 30), 42);
    EXPECT_EQ(sql_set_rds_full(h, 4096), 42);
    EXPECT_EQ(sql_close(h), 42);
    // sql_bind_input and sql_wh_bind both arrive at the same "bind" entry. The parse entry shows 3
    // as its last argument: the flags are translated for the classic engine and not passed as they
    // came.
    EXPECT_EQ(TheClassic().calls,
              (Strings{"parse(classic text,9,3)", "bind(q,x,3,4)", "bind(q,y,6,2)",
                       "selectBind(q,z,8)", "exec(q,74565)", "fetch(q)", "break(q)", "getError(q)",
                       "actionType(q)", "withRpoint(q)", "saveRpoint(q)", "retry(q)",
                       "setTimeout(q,30)", "setRdsFull(q,4096)", "close(q)"}));
    // The close above returned the engine's 42 and not 0, yet the handle was released. The result
    // of the classic close does not decide whether the handle survives.
    EXPECT_EQ(sql_fetch(h), -1);  // the handle is gone
    EXPECT_EQ(zdb_errno, 314);
}

TEST_F(Parse, ClassicParseFailures) {
    // The classic engine's own error.
    TheClassic().parseErrno = 123;
    EXPECT_EQ(sql_parse("x", 1, SQL_PARSE_CLASSIC), nullptr);
    EXPECT_EQ(zdb_errno, 123);
    // The classic engine's own entries: a syntax error of its grammar.
    const SQLClassicEntryPoints *fake = SQLSetClassicEngine(nullptr);
    EXPECT_EQ(sql_parse("x", 1, SQL_PARSE_CLASSIC | SQL_PARSE_QUIET), nullptr);
    EXPECT_EQ(zdb_errno, 302);
    SQLSetClassicEngine(fake);
}

// ---------------------------------------------------------------- binding

using Bind = HostTest;

// Covers the host types that can be bound: 3 is a 4-byte integer, 5 an 8-byte real, 6 text and 15
// raw bytes. For text and raw the value argument is the address of a pointer to the bytes, not the
// bytes themselves, hence &text and &raw.
TEST_F(Bind, ValuesByHostType) {
    sqlfake::Statement q = Numbers(1);
    q.markers = {{"i"}, {"r", ZSQL_REAL}, {"s", ZSQL_STRING}, {"raw", ZSQL_RAW}, {"b", ZSQL_RAW}};
    DefineText("select bound", q);
    SQLClassicHandle *h = sql_parse("select bound", 1, 0);
    ASSERT_NE(h, nullptr);
    int32_t i = -7;
    double r = 2.5;
    const char *text = "abc";
    // Twelve bytes with a NUL inside. Bound as text to a raw parameter with length 10, the value
    // keeps the first ten, "abc", the NUL and "defghi". Bound to a string parameter it would end
    // after three.
    const char *raw = "abc\0defghijk";
    const char *bytes = "xy";
    EXPECT_EQ(sql_bind_input(h, "i", 3, 4, &i), 0);
    EXPECT_EQ(sql_bind_input(h, "r", 5, 8, &r), 0);
    EXPECT_EQ(sql_bind_input(h, "s", 6, 10, &text), 0);  // the bytes before the NUL
    EXPECT_EQ(sql_wh_bind(h, "raw", 6, 10, &raw), 0);    // a raw parameter takes the length
    EXPECT_EQ(sql_bind_input(h, "b", 15, 2, &bytes), 0);
    const SQLStatement &st = *h->statement;
    EXPECT_EQ(st.ParameterSlot(0)->value.GetInteger(), -7);
    EXPECT_EQ(st.ParameterSlot(1)->value.GetReal(), 2.5);
    EXPECT_EQ(st.ParameterSlot(2)->value.GetValue().GetLength(), 3);
    EXPECT_STREQ(st.ParameterSlot(2)->value.GetValue().GetString(), "abc");
    EXPECT_EQ(
        std::string(reinterpret_cast<const char *>(st.ParameterSlot(3)->value.GetValue().GetRaw()),
                    st.ParameterSlot(3)->value.GetValue().GetLength()),
        std::string("abc\0defghi", 10));
    EXPECT_EQ(st.ParameterSlot(4)->value.GetValue().GetLength(), 2);
    // All bound: sql_exec asks the host only for the output variable.
    TheHost().variables = {{":n", 1}};
    EXPECT_EQ(sql_exec(h, 0), 0) << ErrorOf(h);
    EXPECT_EQ(TheHost().creates, Strings{":n/1"});
    // The values of bound parameters come from the caller, so no get callback is made for them.
    EXPECT_TRUE(TheHost().gets.empty());
    sql_close(h);
}

// Each of these refusals happens before the parameter is touched, so the parameters still count as
// unbound and are read from the host at the end. A bind that fails on the parameter's own type
// check behaves differently, as the next test shows.
TEST_F(Bind, Refusals) {
    sqlfake::Statement q = Numbers(1);
    q.markers = {{"p"}, {"s", ZSQL_STRING}, {"b", ZSQL_RAW}};
    DefineText("select refusals", q);
    SQLClassicHandle *h = sql_parse("select refusals", 1, 0);
    ASSERT_NE(h, nullptr);
    int32_t v = 1;
    // The address of this pointer is valid, but the text it leads to is null. Both levels are
    // checked, and both give HY009.
    const char *none = nullptr;
    const char *bytes = "xy";
    struct Case {
        const char *name;
        const char *parameter;
        int type;
        int length;
        void *value;
        std::string message;
    };
    // The type is checked before the value: a null value with type 4 is reported as an unsupported
    // type and not as a null pointer. A null name is treated as an empty one and shown as ''.
    const Case cases[] = {
        {"float", "p", 4, 4, &v, "SQLState HYL01: Unsupported type for sql_bind_input (301)"},
        {"date", "p", 7, 4, &v, "SQLState HYL01: Unsupported type for sql_bind_input (301)"},
        {"unknown name", "zz", 3, 4, &v, "SQLState HYL02: Unknown input parameter 'zz' (301)"},
        {"null name", nullptr, 3, 4, &v, "SQLState HYL02: Unknown input parameter '' (301)"},
        {"null value", "p", 3, 4, nullptr,
         "SQLState HY009: Invalid null pointer for input parameter 'p' (301)"},
        {"null text", "s", 6, 4, &none,
         "SQLState HY009: Invalid null pointer for input parameter 's' (301)"},
        {"null value of type 4", "p", 4, 4, nullptr,
         "SQLState HYL01: Unsupported type for sql_bind_input (301)"},
        {"negative raw length", "b", 15, -1, &bytes,
         "SQLState HY090: Invalid length -1 for parameter 'b' (301)"},
    };
    for (const Case &c : cases) {
        TheHost().errors.clear();
        EXPECT_EQ(sql_bind_input(h, c.parameter, c.type, c.length, c.value), -1) << c.name;
        EXPECT_EQ(zdb_errno, 301) << c.name;
        EXPECT_EQ(ErrorOf(h), "301|" + c.message) << c.name;
        EXPECT_EQ(TheHost().errors, Strings{"0|" + c.message}) << c.name;
    }
    // None of them bound anything: sql_exec reads them all from the host.
    TheHost().variables = {{"p", 1}, {"s", 2}, {":n", 3}, {"b", 4}};
    TheHost().values[1].integer = 4;
    TheHost().values[2] = HostValue::Text("text", 10);
    TheHost().values[4] = HostValue::Text("raw", 3);
    EXPECT_EQ(sql_exec(h, 0), 0) << ErrorOf(h);
    // The values are read in the order of the markers p, s and b. Variable 3 is missing from the
    // list because ":n" receives output and is not read.
    EXPECT_EQ(TheHost().gets, (Strings{"1", "2", "4"}));
    sql_close(h);
}

// The integer passes the checks of sql_bind_input and is refused by the string parameter itself.
// By then the parameter is marked as bound, so sql_exec neither looks it up in the host nor
// replaces the missing value, and the exec fails with HYS05 although the host knows "s".
TEST_F(Bind, AFailedBindStillMarksTheParameterBound) {
    sqlfake::Statement q = Numbers(1);
    q.markers = {{"s", ZSQL_STRING}};
    DefineText("select s", q);
    SQLClassicHandle *h = sql_parse("select s", 1, 0);
    ASSERT_NE(h, nullptr);
    int32_t v = 5;
    EXPECT_EQ(sql_bind_input(h, "s", 3, 4, &v), -1);
    // This text has no number in brackets at its end because the failure comes from the statement
    // without a native error. The handle reports 301 in that case.
    EXPECT_EQ(ErrorOf(h),
              "301|SQLState QP010: Parameter 's' should be of type STRING instead of type INTEGER");
    // The parameter is not read from the host; the statement finds it unbound.
    TheHost().variables = {{"s", 1}, {":n", 2}};
    EXPECT_EQ(sql_exec(h, 0), -1);
    EXPECT_EQ(TheHost().creates, Strings{":n/1"});
    EXPECT_EQ(ErrorOf(h), "301|SQLState HYS05: Parameter 's' not bound before exec");
    sql_close(h);
}

// ---------------------------------------------------------------- exec

using Exec = HostTest;

// A non-zero result makes the get callback fail, so the variable exists but its value cannot be
// read.
HostValue Failing() {
    HostValue v;
    v.result = 1;
    return v;
}

// A text value with the null mark set. sql_exec must answer it like a failed get, with HYL05, and
// must not bind an empty string.
HostValue NullText() {
    HostValue v = HostValue::Text("", 0);
    v.nullText = true;
    return v;
}

// Separates what happens once per statement from what happens at every exec. Looking up a variable
// by name is done once, so creates holds four entries after two execs. The three input values are
// read again each time, which gives six gets. The number after the slash in creates is 1 for a
// plain variable.
TEST_F(Exec, ExternalVariablesAreCreatedOnceAndReadAtEveryExec) {
    sqlfake::Statement q = Numbers(2);
    q.markers = {{"i"}, {"r", ZSQL_REAL}, {"s", ZSQL_STRING}};
    q.usesCompnr = true;
    DefineText("select external", q);
    SQLClassicHandle *h = sql_parse("select external", 1, 0);
    ASSERT_NE(h, nullptr);
    Host &host = TheHost();
    host.variables = {{"i", 1}, {"r", 2}, {"s", 3}, {":n", 4}};
    host.values[1].integer = 11;
    host.values[2] = HostValue::Real(1.25);
    host.values[3] = HostValue::Text("abcdef", 4);  // at most 4 bytes
    // The company number is cut to its low 16 bits: 0x10005 becomes 5.
    EXPECT_EQ(sql_exec(h, 0x10005), 0) << ErrorOf(h);
    EXPECT_EQ(sqlfake::Log().lastCompnr, 5);  // the low 16 bits
    const SQLStatement &st = *h->statement;
    EXPECT_EQ(st.ParameterSlot(0)->value.GetInteger(), 11);
    EXPECT_EQ(st.ParameterSlot(1)->value.GetReal(), 1.25);
    EXPECT_STREQ(st.ParameterSlot(2)->value.GetValue().GetString(), "abcd");
    // Changed between the execs, so the 12 checked below can come only from a second read.
    host.values[1].integer = 12;
    // The second exec breaks the open cursor first and reads the values again.
    EXPECT_EQ(sql_exec(h, 7), 0) << ErrorOf(h);
    EXPECT_EQ(st.ParameterSlot(0)->value.GetInteger(), 12);
    EXPECT_EQ(host.creates, (Strings{"i/1", "r/1", "s/1", ":n/1"}));
    EXPECT_EQ(host.gets, (Strings{"1", "2", "3", "1", "2", "3"}));
    EXPECT_EQ(sqlfake::Log().Count("Break"), 1);
    sql_close(h);
}

// Each of these failures stops sql_exec before the execution tree runs. A name that starts with a
// digit is a pseudo variable, which has to be bound by the caller and is not looked up in the
// host. Host type 15 is refused when it comes from the get callback, although sql_bind_input
// accepts it for a raw parameter.
TEST_F(Exec, Refusals) {
    struct Case {
        const char *name;
        std::vector<sqlfake::Marker> markers;
        Extras extras;
        HostValue value;
        std::string message;
        int native;
    };
    const Case cases[] = {
        {"unnamed",
         {{""}},
         {},
         {},
         "SQLState HYL03: Parameter number 1 not bound before sql_exec (301)",
         301},
        {"pseudo variable",
         {{"1abc"}},
         {},
         {},
         "SQLState HYL03: Pseudo variable '1abc' not bound before sql_exec (301)",
         301},
        {"unknown",
         {{"nothere"}},
         {},
         {},
         "SQLState HYL04: External variable 'nothere' not found (301)",
         301},
        {"get fails",
         {{"p"}},
         {},
         Failing(),
         "SQLState HYL05: Get value of external variable 'p' failed (301)",
         301},
        {"null text",
         {{"p", ZSQL_STRING}},
         {},
         NullText(),
         "SQLState HYL05: Get value of external variable 'p' failed (301)",
         301},
        {"raw host type",
         {{"p"}},
         {},
         HostValue::OfType(15),
         "SQLState HYL01: Invalid bind type (301)",
         301},
        {"pseudo output variable",
         {},
         Extras{{"2x"}, {}, {}, {}},
         {},
         "SQLState HYL03: Pseudo variable '2x' not bound before sql_exec (301)",
         301},
        {"unknown output variable",
         {},
         Extras{{":zz"}, {}, {}, {}},
         {},
         "SQLState HYL04: External variable ':zz' not found (301)",
         301},
        {"wrong type from the host",
         {{"p", ZSQL_STRING}},
         {},
         HostValue::Integer(0),
         "SQLState QP010: Parameter 'p' should be of type STRING instead of type INTEGER",
         301},
    };
    int n = 0;
    for (const Case &c : cases) {
        sqlfake::Statement q = Numbers(1);
        q.markers = c.markers;
        // A text of its own for each case. Statements are cached by their text, so a shared text
        // could bring back the markers and targets of an earlier case.
        const std::string text = "select refused " + std::to_string(n++);
        DefineText(text, q, c.extras);
        SQLClassicHandle *h = sql_parse(text.c_str(), 1, 0);
        ASSERT_NE(h, nullptr) << c.name;
        TheHost().variables = {{"p", 1}, {":n", 2}};
        TheHost().values[1] = c.value;
        TheHost().errors.clear();
        // A value no case expects, so the check below shows that this exec set the number itself.
        zdb_errno = -1;
        EXPECT_EQ(sql_exec(h, 0), -1) << c.name;
        EXPECT_EQ(zdb_errno, c.native) << c.name;
        EXPECT_EQ(ErrorOf(h), std::to_string(c.native) + "|" + c.message) << c.name;
        EXPECT_EQ(TheHost().errors, Strings{"0|" + c.message}) << c.name;
        EXPECT_EQ(sqlfake::Log().execs, 0) << c.name;
        sql_close(h);
    }
}

// Both statements make sql_exec return -1, but they are reported differently. An update that
// changes no row gives 111 and a message in sql_get_error without calling the host's error
// callback. A real failure of the engine, 213, is also sent to the host.
TEST_F(Exec, NoDataAndEngineErrors) {
    sqlfake::Statement none;
    none.kind = SQL_KIND_UPDATE;
    none.changedRows = 0;
    DefineText("update none", none);
    sqlfake::Statement failing = Numbers(1);
    failing.failAt = "Exec";
    DefineText("select failing", failing);
    TheHost().variables = {{":n", 1}};

    SQLClassicHandle *h = sql_parse("update none", 1, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sql_exec(h, 0), -1);
    EXPECT_EQ(zdb_errno, 111);
    EXPECT_EQ(ErrorOf(h), "111|SQLState 02000: No record found (error 111)");
    EXPECT_TRUE(TheHost().errors.empty());
    sql_close(h);

    h = sql_parse("select failing", 1, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sql_exec(h, 0), -1);
    EXPECT_EQ(zdb_errno, 213);
    EXPECT_EQ(ErrorOf(h), "213|SQLState QP999: Exec failed (error 213)");
    EXPECT_EQ(TheHost().errors, Strings{"0|SQLState QP999: Exec failed (error 213)"});
    sql_close(h);
}

// ---------------------------------------------------------------- fetch

using Fetch = HostTest;

// The puts are recorded as variable, image in hex and host type, then a last group. Integers,
// dates and timestamps are written with the high byte first: 258 is 00000102, and the date 738000
// is 000b42d0. Reals keep the machine's byte order, so 1.5 ends in f83f. Text is padded with
// blanks to the column width: "ab" in five bytes is 6162202020. Days arrive as an integer, seconds
// as a real.
TEST_F(Fetch, ColumnsGoToTheHostAsImages) {
    DefineText("select all types",
               Query({{"i"},
                      {"s", ZSQL_STRING, 5},
                      {"r", ZSQL_REAL},
                      {"d", ZSQL_DATE},
                      {"t", ZSQL_TIMESTAMP},
                      {"days", ZSQL_INTERVAL_DAYS},
                      {"secs", ZSQL_INTERVAL_SECONDS}},
                     {{258, Value::Str("ab"), Value::Real(1.5), Value::Date(738000),
                       Value::Timestamp(5), -1, 3},
                      {Value::Null(ZSQL_INTEGER), Value::Null(ZSQL_STRING), Value::Null(ZSQL_REAL),
                       Value::Null(ZSQL_DATE), Value::Null(ZSQL_TIMESTAMP), 0, 0}}));
    TheHost().variables = {{":i", 1}, {":s", 2},    {":r", 3},   {":d", 4},
                           {":t", 5}, {":days", 6}, {":secs", 7}};
    SQLClassicHandle *h = sql_parse("select all types", 1, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(sql_exec(h, 0), 0) << ErrorOf(h);
    ASSERT_EQ(sql_fetch(h), 0) << ErrorOf(h);
    EXPECT_EQ(TheHost().ValuePuts(),
              (Strings{"1:00000102:3:1,0,0", "2:6162202020:6:1,0,0", "3:000000000000f83f:5:1,0,0",
                       "4:000b42d0:7:1,0,0", "5:00000005:8:1,0,0", "6:ffffffff:3:1,0,0",
                       "7:0000000000000840:5:1,0,0"}));
    TheHost().puts.clear();
    ASSERT_EQ(sql_fetch(h), 0) << ErrorOf(h);
    // The host gets no sign of a null in the image: numbers, dates and timestamps become zero and
    // text becomes all blanks. The two intervals in this row are real zeros and look the same.
    EXPECT_EQ(TheHost().ValuePuts(),
              (Strings{"1:00000000:3:1,0,0", "2:2020202020:6:1,0,0", "3:0000000000000000:5:1,0,0",
                       "4:00000000:7:1,0,0", "5:00000000:8:1,0,0", "6:00000000:3:1,0,0",
                       "7:0000000000000000:5:1,0,0"}));
    EXPECT_EQ(sql_fetch(h), -1);
    EXPECT_EQ(zdb_errno, 110);
    // The end of the data has a number but no message, and the host's error callback is not called
    // for it.
    EXPECT_EQ(ErrorOf(h), "110|");
    EXPECT_EQ(sql_fetch(h), -1);  // and stays at the end
    EXPECT_EQ(zdb_errno, 110);
    sql_close(h);
    EXPECT_TRUE(TheHost().errors.empty());
}

// A caller can tell an empty result from the end of one that had rows: the first fetch of the
// former gives 111, the fetch after the last row of the latter 110. The distinction is made anew
// after each exec.
TEST_F(Fetch, EmptyResultGives111ThenEndOfDataAfterRows) {
    DefineText("select nothing", Numbers(0));
    DefineText("select two", Numbers(2));
    TheHost().variables = {{":n", 1}};
    SQLClassicHandle *h = sql_parse("select nothing", 1, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(sql_exec(h, 0), 0);
    EXPECT_EQ(sql_fetch(h), -1);
    EXPECT_EQ(zdb_errno, 111);
    sql_close(h);
    h = sql_parse("select two", 1, 0);
    ASSERT_NE(h, nullptr);
    for (int run = 0; run < 2; ++run) {  // a new exec starts over
        ASSERT_EQ(sql_exec(h, 0), 0);
        EXPECT_EQ(sql_fetch(h), 0);
        EXPECT_EQ(sql_fetch(h), 0);
        EXPECT_EQ(sql_fetch(h), -1);
        EXPECT_EQ(zdb_errno, 110);
    }
    sql_close(h);
}

// The value "abc" has three bytes and the column holds two, so converting the image fails before
// anything is put. The same message must appear in the handle's error, the host callback and the
// trace.
TEST_F(Fetch, ConversionErrorsAreReportedFromTheException) {
    DefineText("select long text", Query({{"s", ZSQL_STRING, 2}}, {{Value::Str("abc")}}));
    TheHost().variables = {{":s", 1}};
    SQLClassicHandle *h = sql_parse("select long text", 1, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(sql_exec(h, 0), 0);
    TraceCapture trace("2000");
    EXPECT_EQ(sql_fetch(h), -1);
    EXPECT_EQ(zdb_errno, 205);
    const std::string message = std::string("SQLState 22001: ") + zdb_error_text(205) + " (205)";
    EXPECT_EQ(ErrorOf(h), "205|" + message);
    EXPECT_EQ(TheHost().errors, Strings{"0|" + message});
    EXPECT_TRUE(TheHost().puts.empty());
    EXPECT_NE(trace.Text().find("] sql_fetch() returns -1\n   " + message + "\n"),
              std::string::npos)
        << trace.Text();
    sql_close(h);
}

TEST_F(Fetch, OutOfMemoryWhileConverting) {
    DefineText("select wide text", Query({{"s", ZSQL_STRING, 100000}}, {{Value::Str("x")}}));
    TheHost().variables = {{":s", 1}};
    SQLClassicHandle *h = sql_parse("select wide text", 1, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(sql_exec(h, 0), 0);
    // The threshold is in force for just the one fetch, and its result is kept in a local
    // variable. The checks come after the reset because the test framework allocates memory too.
    // The column is 100000 bytes wide while its value is one letter, so the image buffer is the
    // request that reaches the limit.
    g_failFrom = 100000;  // the image buffer cannot grow
    const int rc = sql_fetch(h);
    g_failFrom = 0;
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(zdb_errno, 501);
    EXPECT_TRUE(TheHost().puts.empty());
    sql_close(h);
}

// A select binding goes by the name of the target and covers each column that has it, so 44
// receives both values. A name that matches nothing, or a null name, is accepted with 0 and has no
// effect. No host variables are registered here, so the exec would fail if it still had to look
// one up.
TEST_F(Fetch, SelBindChoosesTheVariable) {
    DefineText("select two columns", Query({{"a"}, {"b"}}, {{1, 2}}),
               Extras{{":x", ":x"}, {}, {}, {}});
    SQLClassicHandle *h = sql_parse("select two columns", 1, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sql_sel_bind(h, ":nothing", 5), 0);
    EXPECT_EQ(sql_sel_bind(h, nullptr, 5), 0);
    EXPECT_EQ(sql_sel_bind(h, ":x", 44), 0);  // both columns name it
    ASSERT_EQ(sql_exec(h, 0), 0) << ErrorOf(h);
    EXPECT_TRUE(TheHost().creates.empty());
    ASSERT_EQ(sql_fetch(h), 0);
    EXPECT_EQ(TheHost().ValuePuts(), (Strings{"44:00000001:3:1,0,0", "44:00000002:3:1,0,0"}));
    sql_close(h);
}

// Besides single columns, a row can fill whole table records. These are created with the kind 2
// where plain variables use 1, and they are put after the columns of each row. Such a put hands
// over the record's address and uses the length argument for the mode.
TEST_F(Fetch, TableRecordsFollowTheColumnsWithTheirModes) {
    sqlfake::Statement q = Numbers(3);
    // Gives the query a retry column, which is what makes sql_query_with_rpoint return 1 and lets
    // sql_save_rpoint succeed.
    q.retryColumn = 0;
    Extras extras;
    extras.targets = {":n"};
    extras.stars = {{"ttadv100", 0}, {"tccom010", 1}};
    DefineText("select records", q, extras);
    char read[8], update[8];
    TheHost().variables = {{":n", 1}, {"ttadv100", 2}, {"tccom010", 3}};
    TheHost().records = {{"ttadv100", read}, {"tccom010", update}};
    SQLClassicHandle *h = sql_parse("select records", 1, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sql_query_with_rpoint(h), 1);
    ASSERT_EQ(sql_exec(h, 0), 0) << ErrorOf(h);
    EXPECT_EQ(TheHost().creates, (Strings{":n/1", "ttadv100/2", "tccom010/2"}));
    ASSERT_EQ(sql_fetch(h), 0);
    ASSERT_EQ(sql_save_rpoint(h), 0) << ErrorOf(h);
    ASSERT_EQ(sql_fetch(h), 0);
    auto records = [] {
        std::vector<std::string> out;
        for (const Put &p : TheHost().puts)
            if (p.record != nullptr)
                out.push_back(std::to_string(p.var) + "/" + std::to_string(p.hostType) + "/" +
                              std::to_string(p.length));
        return out;
    };
    // Each entry is variable, host type and mode. The table listed with 0 has mode 0 in both rows.
    // The table listed with 1 has mode 1 in the first row and mode 2 in the row fetched after
    // sql_save_rpoint.
    EXPECT_EQ(records(), (Strings{"2/0/0", "3/0/1", "2/0/0", "3/0/2"}));
    // Room for the four record puts of two fetches with two tables. A further fetch or table in
    // this test needs a larger array.
    const void *addresses[4];
    int n = 0;
    for (const Put &p : TheHost().puts)
        if (p.record != nullptr) addresses[n++] = p.record;
    EXPECT_EQ(addresses[0], read);
    EXPECT_EQ(addresses[1], update);
    // The second exec creates no variables again.
    ASSERT_EQ(sql_exec(h, 0), 0);
    EXPECT_EQ(TheHost().creates.size(), 3u);
    sql_close(h);
}

// ---------------------------------------------------------------- cursor, retry and settings

using Cursor = HostTest;

// Walks one statement through its cursor states: no cursor, open, moved back by a retry, and
// broken. The retry point is saved after row 2 and row 3 is fetched once before the retry, so the
// next fetch has to deliver 3 again and not 4.
TEST_F(Cursor, BreakRetryAndSettings) {
    sqlfake::Statement q = Numbers(4);
    q.retryColumn = 0;
    DefineText("select retry", q);
    sqlfake::Statement update;
    update.kind = SQL_KIND_UPDATE;
    update.changedRows = 1;
    DefineText("update one", update);
    TheHost().variables = {{":n", 1}};

    SQLClassicHandle *h = sql_parse("select retry", 1, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sql_break(h), 0);  // no cursor yet: nothing to do
    EXPECT_EQ(sqlfake::Log().Count("Break"), 0);
    // Both settings are accepted before the first exec and take effect there: the exec then sets
    // the buffer size once and runs with a deadline. A last deadline of -1 would mean that none
    // was given.
    EXPECT_EQ(sql_set_timeout(h, 30), 0);
    EXPECT_EQ(sql_set_rds_full(h, 4096), 0);
    ASSERT_EQ(sql_exec(h, 0), 0);
    EXPECT_EQ(sqlfake::Log().Count("SetBufferSize"), 1);
    EXPECT_NE(sqlfake::Log().lastDeadline, -1);
    ASSERT_EQ(sql_fetch(h), 0);
    ASSERT_EQ(sql_fetch(h), 0);
    ASSERT_EQ(sql_save_rpoint(h), 0);
    ASSERT_EQ(sql_fetch(h), 0);
    TheHost().puts.clear();
    // The retry continues after the saved row (2), through the retry variant's own stores.
    ASSERT_EQ(sql_retry(h), 0) << ErrorOf(h);
    ASSERT_EQ(sql_fetch(h), 0);
    EXPECT_EQ(TheHost().ValuePuts(), Strings{"1:00000003:3:1,0,0"});
    // The count is taken just before the call and compared as a difference, because the steps
    // above may have stopped a tree already.
    const int breaks = sqlfake::Log().Count("Break");
    EXPECT_EQ(sql_break(h), 0);
    EXPECT_EQ(sqlfake::Log().Count("Break"), breaks + 1);
    EXPECT_EQ(sql_fetch(h), -1);  // no open cursor
    EXPECT_EQ(ErrorOf(h),
              "301|SQLState HY010: Function sequence error - Fetch called out of sequence");
    // Refusals of the statement come back in the diagnostic form.
    TheHost().errors.clear();
    EXPECT_EQ(sql_set_timeout(h, -1), -1);
    EXPECT_EQ(ErrorOf(h), "301|SQLState HYS04: Invalid time out value -1");
    EXPECT_EQ(sql_set_rds_full(h, -2), -1);
    EXPECT_EQ(ErrorOf(h), "301|SQLState HYS04: Invalid buffer size -2");
    EXPECT_EQ(TheHost().errors, (Strings{"0|SQLState HYS04: Invalid time out value -1",
                                         "0|SQLState HYS04: Invalid buffer size -2"}));
    sql_close(h);

    // An update has no cursor to break.
    h = sql_parse("update one", 1, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(sql_exec(h, 0), 0);
    const int updateBreaks = sqlfake::Log().Count("Break");
    EXPECT_EQ(sql_break(h), 0);
    EXPECT_EQ(sqlfake::Log().Count("Break"), updateBreaks);
    // An update has no row to return to, so saving a retry point on it is refused.
    EXPECT_EQ(sql_save_rpoint(h), -1);
    sql_close(h);
}

// The exit codes 1 to 7 name the step that went wrong. A failed break is reported once through the
// return value, the handle's error and the host callback. After that the cursor counts as closed,
// so a second break finds nothing to do and returns 0.
TEST_F(Cursor, AFailingBreakIsReportedNotThrown) {
    sqlfake::Statement q = Numbers(2);
    q.failAt = "Break";
    DefineText("select breaking", q);
    TheHost().variables = {{":n", 1}};
    // In a child: the fake tree fails its Break again when the statement is destroyed.
    zdbtest::ChildResult r = zdbtest::run_in_child([] {
        const std::string message = "SQLState QP999: Break failed (213)";
        SQLClassicHandle *h = sql_parse("select breaking", 1, 0);
        if (h == nullptr || sql_exec(h, 0) != 0) std::_Exit(1);
        if (sql_break(h) != -1 || zdb_errno != 213) std::_Exit(2);
        if (ErrorOf(h) != "213|" + message) std::_Exit(3);
        if (TheHost().errors != Strings{"0|" + message}) std::_Exit(4);
        if (sql_break(h) != 0) std::_Exit(5);  // the handle's cursor counts as closed
        // The break at the start of a second exec fails the same way.
        TheHost().errors.clear();
        h = sql_parse("select breaking", 1, 0);
        if (h == nullptr || sql_exec(h, 0) != 0) std::_Exit(6);
        // The result is not checked here. What this step needs is the first error the host
        // received, which has to be the failed implicit break.
        sql_exec(h, 0);
        if (TheHost().errors.empty() || TheHost().errors[0] != "0|" + message) std::_Exit(7);
        // Leaves without running destructors, so the tree that cannot stop is not broken once more
        // on the way out.
        std::_Exit(0);
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.exit_code << " " << r.err;
}

// ---------------------------------------------------------------- failures without a number

// A failure whose record carries no native error still sets zdb_errno: to 301.
TEST_F(Cursor, FailuresWithoutANumberSet301) {
    DefineText("select numbered", Numbers(1));
    TheHost().variables = {{":n", 1}};
    SQLClassicHandle *h = sql_parse("select numbered", 1, 0);
    ASSERT_NE(h, nullptr);
    struct Case {
        const char *name;
        int (*call)(SQLClassicHandle *);
        std::string message;
    };
    const Case cases[] = {
        {"company 1000", [](SQLClassicHandle *x) { return sql_exec(x, 1000); },
         "SQLState HYS00: Invalid company number 1000"},
        {"fetch before exec", [](SQLClassicHandle *x) { return sql_fetch(x); },
         "SQLState HY010: Function sequence error - Fetch called out of sequence"},
        {"retry without retry clause", [](SQLClassicHandle *x) { return sql_retry(x); },
         "SQLState HYS03: Retry called on a statement without retry clause"},
    };
    for (const Case &c : cases) {
        zdb_errno = 0;
        EXPECT_EQ(c.call(h), -1) << c.name;
        EXPECT_EQ(zdb_errno, 301) << c.name;
        EXPECT_EQ(ErrorOf(h), "301|" + c.message) << c.name;
    }
    sql_close(h);
}

// ---------------------------------------------------------------- trees that fail to stop

// A Break that fails is reported on that call only: the cursor is gone afterwards, the next
// exec runs, and no row of the old cursor is delivered.
TEST_F(Cursor, AFailedBreakLeavesNoCursorBehind) {
    sqlfake::Statement q = Numbers(3);
    q.failAt = "Break";
    DefineText("select stuck", q);
    TheHost().variables = {{":n", 1}};
    SQLClassicHandle *h = sql_parse("select stuck", 1, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(sql_exec(h, 0), 0);
    ASSERT_EQ(sql_fetch(h), 0);
    EXPECT_EQ(sql_break(h), -1);
    EXPECT_EQ(ErrorOf(h), "213|SQLState QP999: Break failed (213)");
    TheHost().puts.clear();
    // The tree did not stop properly and still has rows, yet the fetch must be refused as out of
    // sequence. The empty list of puts shows that no row slipped through.
    EXPECT_EQ(sql_fetch(h), -1);
    EXPECT_EQ(zdb_errno, 301);
    EXPECT_TRUE(TheHost().puts.empty());
    ASSERT_EQ(sql_exec(h, 0), 0) << ErrorOf(h);
    ASSERT_EQ(sql_fetch(h), 0);
    // The new exec starts from the first row and does not continue after the row fetched before
    // the failed break.
    EXPECT_EQ(TheHost().ValuePuts(), Strings{"1:00000001:3:1,0,0"});
    // The implicit break of the next exec fails the same way, and the exec still runs.
    TheHost().errors.clear();
    // The call returns 0 although the error callback was called. A host must judge an exec by its
    // return value and not by whether an error was reported during it.
    EXPECT_EQ(sql_exec(h, 0), 0);
    EXPECT_EQ(TheHost().errors, Strings{"0|SQLState QP999: Break failed (213)"});
    sql_close(h);
}

// The soft-close settings and the engine's clock for one test, put back afterwards.
class SoftClosing : public HostTest {
  protected:
    // Static, because the engine takes its clock as a plain function pointer. Tests move time by
    // changing now.
    static int64_t Clock() { return now; }
    // InitSweepSettings has to follow the assignment so that the new delay is taken up. TearDown
    // uses the same pair of steps to go back to -1.
    void Use(int delay) {
        dbres_vorn_sql_soft_close_delay = delay;
        SQLStatement::InitSweepSettings();
    }
    void SetUp() override {
        HostTest::SetUp();
        // A fixed start for each test, so time moved forward by one test does not carry over to
        // the next.
        now = 1000000;
        previousClock_ = SQLSetWallClock(Clock);
    }
    // Undoes SetUp in reverse: the clock and the delay are restored first, and the base fixture is
    // taken down last.
    void TearDown() override {
        SQLSetWallClock(previousClock_);
        dbres_vorn_sql_soft_close_delay = -1;
        SQLStatement::InitSweepSettings();
        HostTest::TearDown();
    }
    static inline int64_t now = 0;

  private:
    // The clock that was in use before SetUp, kept so that TearDown can hand it back.
    SQLWallClockFunc previousClock_ = nullptr;
};

// A tree that fails to close while its statement is soft-closed: the Break that soft-closed it
// reports the failure, and the statement runs again at its next exec.
TEST_F(SoftClosing, ATreeThatFailsToCloseAtABreak) {
    // With a delay of 0 each break soft-closes its statement at once, so the failing Close shows
    // up as the result of sql_break itself. The second round proves that the statement can be run
    // and fetched from again after its tree failed to close.
    Use(0);
    sqlfake::Statement q = Numbers(2);
    q.failAt = "Close";
    DefineText("select closing", q);
    TheHost().variables = {{":n", 1}};
    SQLClassicHandle *h = sql_parse("select closing", 1, 0);
    ASSERT_NE(h, nullptr);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(sql_exec(h, 0), 0) << round << " " << ErrorOf(h);
        ASSERT_EQ(sql_fetch(h), 0) << round;
        EXPECT_EQ(sql_break(h), -1) << round;
        EXPECT_EQ(ErrorOf(h), "213|SQLState QP999: Close failed (213)") << round;
    }
    sql_close(h);
}

// Sweep soft-closes an idle statement whose tree fails to close: that is logged, and the exec
// that swept succeeds.
TEST_F(SoftClosing, ASweptTreeThatFailsToCloseIsNotAnotherStatementsError) {
    // The idle statement is left with its break noted at time 1000000. Moving the clock by 61
    // takes it past the delay of 60, so the exec of the busy statement sweeps it. The failure
    // belongs to the idle statement and must not turn into an error of the busy one.
    Use(60);
    sqlfake::Statement q = Numbers(2);
    q.failAt = "Close";
    DefineText("select idle", q);
    DefineText("select busy", Numbers(1));
    TheHost().variables = {{":n", 1}};
    SQLClassicHandle *idle = sql_parse("select idle", 1, 0);
    SQLClassicHandle *busy = sql_parse("select busy", 1, 0);
    ASSERT_TRUE(idle != nullptr && busy != nullptr);
    // The first break after the parse soft-closes at once; the second only notes its time.
    ASSERT_EQ(sql_exec(idle, 0), 0);
    EXPECT_EQ(sql_break(idle), -1);
    ASSERT_EQ(sql_exec(idle, 0), 0) << ErrorOf(idle);
    ASSERT_EQ(sql_break(idle), 0) << ErrorOf(idle);
    now += 61;
    // The captured text is cleared before the hook is set, so a message from earlier work cannot
    // satisfy the search below. The hook covers just the one exec and is removed before any result
    // is checked.
    zdbtest::captured_log().clear();
    log_set_log_hook(zdbtest::capture_log_message);
    const int rc = sql_exec(busy, 0);
    log_set_log_hook(nullptr);
    EXPECT_EQ(rc, 0) << ErrorOf(busy);
    EXPECT_NE(zdbtest::captured_log().find("Soft close failed: SQLState QP999: Close failed"),
              std::string::npos)
        << zdbtest::captured_log();
    // The swept statement runs again.
    ASSERT_EQ(sql_exec(idle, 0), 0) << ErrorOf(idle);
    ASSERT_EQ(sql_fetch(idle), 0);
    sql_close(idle);
    sql_close(busy);
}

// ---------------------------------------------------------------- the end of a session

// zdb_stop_session closes the statements of the session (SQLStatementRegistry::CloseSession); the
// handles stay, and every call on them fails with HY010 and 301 until they are closed, whatever
// their state and even when their tree fails to stop.
TEST_F(Cursor, HandlesOfAnEndedSessionRefuseEveryCall) {
    sqlfake::Statement q = Numbers(3);
    q.markers = {{"lim"}};
    sqlfake::Statement stuck = q;
    stuck.failAt = "Break";
    Extras stars;
    stars.stars = {{"ttadv100", 1}};
    DefineText("select ended", q, stars);
    DefineText("select ended stuck", stuck, stars);
    TheHost().variables = {{":n", 1}, {"lim", 2}, {"ttadv100", 3}};
    SQLClassicHandle *h[4];
    for (int i = 0; i < 4; ++i) {
        h[i] = sql_parse(i < 2 ? "select ended" : "select ended stuck", 7, 0);
        ASSERT_NE(h[i], nullptr) << i;
    }
    int32_t lim = 5;
    ASSERT_EQ(sql_exec(h[1], 0), 0);
    ASSERT_EQ(sql_fetch(h[1]), 0);
    ASSERT_EQ(sql_bind_input(h[3], "lim", 3, 4, &lim), 0);
    ASSERT_EQ(sql_exec(h[3], 0), 0);
    zdbtest::captured_log().clear();
    log_set_log_hook(zdbtest::capture_log_message);
    // The end of a session has no caller to hand an error to, so the failing tree is logged and
    // nothing is thrown.
    EXPECT_NO_THROW(SQLStatementRegistry::CloseSession(7));
    log_set_log_hook(nullptr);
    EXPECT_NE(zdbtest::captured_log().find(
                  "Close at the end of its session failed: SQLState QP999: Break failed"),
              std::string::npos)
        << zdbtest::captured_log();

    const std::string refused = "SQLState HY010: Function sequence error - ";
    struct Call {
        const char *name;
        int (*call)(SQLClassicHandle *);
    };
    // The names are part of the expected message and must match the exported functions exactly.
    // sql_get_error and sql_close are left out because they keep working on such a handle: the
    // first supplies the text checked below, the second releases the handle.
    const Call calls[] = {
        {"sql_bind_input",
         [](SQLClassicHandle *x) {
             int32_t v = 1;
             return sql_bind_input(x, "lim", 3, 4, &v);
         }},
        {"sql_sel_bind", [](SQLClassicHandle *x) { return sql_sel_bind(x, ":n", 9); }},
        {"sql_exec", [](SQLClassicHandle *x) { return sql_exec(x, 0); }},
        {"sql_fetch", [](SQLClassicHandle *x) { return sql_fetch(x); }},
        {"sql_break", [](SQLClassicHandle *x) { return sql_break(x); }},
        {"sql_save_rpoint", [](SQLClassicHandle *x) { return sql_save_rpoint(x); }},
        {"sql_retry", [](SQLClassicHandle *x) { return sql_retry(x); }},
        {"sql_set_timeout", [](SQLClassicHandle *x) { return sql_set_timeout(x, 3); }},
        {"sql_set_rds_full", [](SQLClassicHandle *x) { return sql_set_rds_full(x, 3); }},
        {"sql_action_type", [](SQLClassicHandle *x) { return sql_action_type(x); }},
        {"sql_query_with_rpoint", [](SQLClassicHandle *x) { return sql_query_with_rpoint(x); }},
    };
    for (int i = 0; i < 4; ++i) {
        for (const Call &c : calls) {
            TheHost().errors.clear();
            zdb_errno = 0;
            EXPECT_EQ(c.call(h[i]), -1) << i << " " << c.name;
            EXPECT_EQ(zdb_errno, 301) << i << " " << c.name;
            const std::string message =
                refused + c.name + " called after the session of the statement ended";
            EXPECT_EQ(ErrorOf(h[i]), "301|" + message) << i << " " << c.name;
            EXPECT_EQ(TheHost().errors, Strings{"0|" + message}) << i << " " << c.name;
        }
    }
    // A new statement of the same text runs beside them.
    SQLClassicHandle *fresh = sql_parse("select ended", 8, 0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(sql_exec(fresh, 0), 0);
    EXPECT_EQ(sql_fetch(fresh), 0);
    sql_close(fresh);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sql_close(h[i]), 0) << i;
        // A handle can be closed once. The second close meets a pointer that is no longer known
        // and is refused.
        EXPECT_EQ(sql_close(h[i]), -1) << i;
    }
}

// ---------------------------------------------------------------- closing from a callback

SQLClassicHandle *g_closing = nullptr;
// The result of the close made inside a callback. Tests set it to 99 first, a value that means the
// callback did not run.
int g_closeResult = 99;

// Records the value first and then closes the handle whose fetch is still running. The handle
// comes from a global because the callback's parameters do not carry it.
int PutAndClose(sql_extvar var, const void *image, int type, int length, int32_t *depth) {
    PutValue(var, image, type, length, depth);
    g_closeResult = sql_close(g_closing);
    return 0;
}

int ErrorAndClose(int number, const char *text) {
    Error(number, text);
    g_closeResult = sql_close(g_closing);
    return 0;
}

// A host that closes the handle from a callback of one of its calls: the close succeeds, the call
// makes no further callback and returns, and the handle is gone for later calls.
TEST_F(Fetch, AHandleClosedFromItsOwnCallback) {
    // Two columns are needed to see that the call stops: the handle is closed while the first is
    // being put, so the value 2 for ":b" must not arrive. The fetch still returns 0 for the row it
    // had begun.
    DefineText("select two", Query({{"a"}, {"b"}}, {{1, 2}}));
    TheHost().variables = {{":a", 1}, {":b", 2}};
    g_closing = sql_parse("select two", 1, 0);
    ASSERT_NE(g_closing, nullptr);
    ASSERT_EQ(sql_exec(g_closing, 0), 0);
    sql_init_func(SQL_FUNC_PUT_EXTVAR, Fn(PutAndClose));
    g_closeResult = 99;
    EXPECT_EQ(sql_fetch(g_closing), 0);
    // The normal callback is put back before the checks, so later fetches do not close a handle
    // again.
    sql_init_func(SQL_FUNC_PUT_EXTVAR, Fn(PutValue));
    EXPECT_EQ(g_closeResult, 0);
    EXPECT_EQ(TheHost().ValuePuts(), Strings{"1:00000001:3:1,0,0"});
    EXPECT_EQ(sql_fetch(g_closing), -1);
    EXPECT_EQ(zdb_errno, 314);

    // The error callback of a failing exec.
    sqlfake::Statement failing = Numbers(1);
    failing.failAt = "Exec";
    DefineText("select failing", failing);
    TheHost().variables = {{":n", 1}};
    g_closing = sql_parse("select failing", 1, 0);
    ASSERT_NE(g_closing, nullptr);
    sql_init_func(SQL_FUNC_ERROR, Fn(ErrorAndClose));
    g_closeResult = 99;
    // The exec fails on its own account and calls the error callback, which closes the handle. The
    // call must still return its -1 after the handle is gone, and the error can no longer be asked
    // for, since sql_get_error now finds an invalid handle.
    EXPECT_EQ(sql_exec(g_closing, 0), -1);
    sql_init_func(SQL_FUNC_ERROR, Fn(Error));
    EXPECT_EQ(g_closeResult, 0);
    EXPECT_EQ(sql_get_error(g_closing, nullptr, nullptr), -1);
    EXPECT_EQ(zdb_errno, 314);
}

// ---------------------------------------------------------------- exceptions from outside

// An exception from outside the engine never reaches the host: "QP999" with 215.
TEST_F(Cursor, ForeignExceptionsAreReported) {
    sqlfake::Statement q = Numbers(2);
    q.failAt = "Break";
    // Makes the fake throw an exception that is not one of the engine's own. The text stays "Break
    // failed", but the number becomes 215 where an engine failure at the same step gives 213.
    q.failForeign = true;
    DefineText("select foreign", q);
    TheHost().variables = {{":n", 1}};
    SQLClassicHandle *h = sql_parse("select foreign", 1, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(sql_exec(h, 0), 0);
    int rc = 0;
    EXPECT_NO_THROW(rc = sql_break(h));
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(zdb_errno, 215);
    EXPECT_EQ(ErrorOf(h), "215|SQLState QP999: Break failed (215)");
    // The implicit break of a second exec.
    ASSERT_EQ(sql_exec(h, 0), 0);
    TheHost().errors.clear();
    EXPECT_NO_THROW(rc = sql_exec(h, 0));
    // As with engine errors, the failed implicit break is reported to the host on its own.
    EXPECT_EQ(TheHost().errors, Strings{"0|SQLState QP999: Break failed (215)"});
    EXPECT_NO_THROW(sql_close(h));

    // A foreign exception that the statement's own frame swallows still fails the call.
    sqlfake::Statement fetching = Numbers(2);
    fetching.failAt = "Fetch";
    fetching.failForeign = true;
    DefineText("select foreign fetch", fetching);
    h = sql_parse("select foreign fetch", 1, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(sql_exec(h, 0), 0);
    EXPECT_EQ(sql_fetch(h), -1);
    // In a fetch the foreign exception does not get as far as the exported function, so the number
    // is the general 301 and not 215. What matters to the host is that the call still returns -1
    // and does not pass for a delivered row.
    EXPECT_EQ(zdb_errno, 301);
    sql_close(h);
}

}  // namespace
