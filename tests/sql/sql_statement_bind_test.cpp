// Parameter slots of a statement and binding values to them by number: the errors of the Bind
// methods, what each bind leaves in the slot, and slots that keep their values through a soft
// close and re-prepare. The parser is replaced by steps that make the markers a test asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLPrepareSteps.h"
#include "db/lib/sql/Statement/SQLStatement.h"
#include "db/lib/sql/Statement/SQLStatementParameter.h"
#include "dbclient/c_dbres.h"
#include "sql_tree_support.h"

namespace {

struct Marker {
    const char *name;  // null for "?"
    int type;
};

// The markers the next parse makes, and the parameter objects it made.
std::vector<Marker> g_markers;
std::vector<SQLParameter *> g_made;
int g_parses = 0;

SQLVTNode *MarkerParse(const char *, int, SQLParseInfo *info) {
    ++g_parses;
    info->statementKind = SQL_KIND_QUERY;
    g_made.clear();
    for (const Marker &m : g_markers) {
        char *name = nullptr;
        if (m.name != nullptr) {
            name = new char[std::strlen(m.name) + 1];
            std::strcpy(name, m.name);
        }
        SQLParameter *parameter = info->GetNamedParameter(name);
        parameter->SetType(m.type);
        parameter->SetLooseNumericType(0);
        g_made.push_back(parameter);
    }
    return new sqltree::TestNode();
}
SQLVTNode *KeepRoot(SQLVTNode *root, SQLParseInfo *, int, SQLWhereUsedFunc) {
    return root;
}
void NoCheck(SQLVTNode *) {}
const SQLPrepareSteps kMarkerSteps = {MarkerParse, KeepRoot, NoCheck};

struct Diag {
    std::string state;
    int native;
    std::string text;
};

Diag DiagOf(SQLStatement &s) {
    char state[6] = "";
    int native = -1;
    char text[pSQLDiagRecList::kMessageBufferSize] = "";
    s.GetDiagRec(state, &native, text, nullptr, nullptr);
    return {state, native, text};
}

// Fake parser steps and an empty statement cache around each test; flags and the cache setting
// back to their defaults at the end.
class SqlBind : public ::testing::Test {
  protected:
    void SetUp() override {
        SQLStatement::DestroyStatementCache();
        SQLSetPrepareSteps(&kMarkerSteps);
        dbres_vorn_sql_stmt_cache_size = -1;
        g_parses = 0;
        g_markers = {{"x", ZSQL_INTEGER},   {nullptr, ZSQL_STRING}, {nullptr, ZSQL_INTEGER},
                     {"u", ZSQL_UNDEFINED}, {nullptr, ZSQL_RAW},    {nullptr, ZSQL_TIMESTAMP},
                     {nullptr, ZSQL_DATE},  {nullptr, ZSQL_REAL}};
    }
    void TearDown() override {
        SQLStatement::DestroyStatementCache();
        SQLSetPrepareSteps(nullptr);
        g_made.clear();
        EXPECT_EQ(sqltree::LiveObjects(), 0);
    }
};

TEST_F(SqlBind, FailuresAreRecordedAndLeaveTheSlotsAsTheyWere) {
    SQLStatement s;
    ASSERT_EQ(s.Prepare("SELECT markers", 1, 0), 0);
    ASSERT_EQ(s.ParameterCount(), 8);

    struct Case {
        const char *what;
        std::function<int(SQLStatement &)> bind;
        const char *state;
        int native;
        const char *text;  // null: not compared
    };
    const char *const kDate = "Parameter 'x' should be of type INTEGER instead of type DATE";
    const Case cases[] = {
        {"number -1", [](SQLStatement &t) { return t.BindInteger(-1, 1); }, "HYS02", 0,
         "Invalid parameter number -1"},
        {"number = count", [](SQLStatement &t) { return t.BindInteger(8, 1); }, "HYS02", 0,
         "Invalid parameter number 8"},
        {"number before timestamp range", [](SQLStatement &t) { return t.BindTimestamp(8, -1); },
         "HYS02", 0, "Invalid parameter number 8"},
        {"date on named integer", [](SQLStatement &t) { return t.BindDate(0, 730000); }, "QP010", 0,
         kDate},
        {"real on named integer", [](SQLStatement &t) { return t.BindReal(0, 1.5); }, "QP010", 0,
         "Parameter 'x' should be of type INTEGER instead of type REAL"},
        {"date on unnamed third", [](SQLStatement &t) { return t.BindDate(2, 1); }, "QP010", 0,
         "Parameter number 3 should be of type INTEGER instead of type DATE"},
        {"string on unnamed third", [](SQLStatement &t) { return t.BindString(2, "ab", 2); },
         "QP010", 0, "Parameter number 3 should be of type INTEGER instead of type STRING"},
        {"integer on string", [](SQLStatement &t) { return t.BindInteger(1, 4); }, "QP010", 0,
         "Parameter number 2 should be of type STRING instead of type INTEGER"},
        {"raw on timestamp", [](SQLStatement &t) { return t.BindRaw(5, "\x01", 1); }, "QP010", 0,
         "Parameter number 6 should be of type TIMESTAMP instead of type RAW"},
        {"untyped named", [](SQLStatement &t) { return t.BindInteger(3, 1); }, "QP010", 0,
         "No appropriate type could be derived for parameter 'u'"},
        {"untyped timestamp", [](SQLStatement &t) { return t.BindTimestamp(3, 1); }, "QP010", 0,
         "No appropriate type could be derived for parameter 'u'"},
        {"negative timestamp", [](SQLStatement &t) { return t.BindTimestamp(5, -1); }, "22501", 0,
         "Timestamp -1 is out of range. It should be at least 0"},
        // The range is checked before the parameter's type.
        {"lowest timestamp on integer",
         [](SQLStatement &t) { return t.BindTimestamp(0, INT64_MIN); }, "22501", 0,
         "Timestamp -9223372036854775808 is out of range. It should be at least 0"},
        {"zero-length raw", [](SQLStatement &t) { return t.BindRaw(4, "", 0); }, "QP011", 316,
         nullptr},
        // Longer than a token string item carries: refused whether or not a driver would see it.
        {"text of 65,536 bytes",
         [](SQLStatement &t) { return t.BindString(1, std::string(65536, 'a').c_str(), 65536); },
         "22001", 0, "String data, right truncation"},
        {"raw of 65,536 bytes",
         [](SQLStatement &t) { return t.BindRaw(4, std::string(65536, 'a').data(), 65536); },
         "22001", 0, "String data, right truncation"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.bind(s), -1);
        const Diag d = DiagOf(s);
        EXPECT_EQ(d.state, c.state);
        EXPECT_EQ(d.native, c.native);
        if (c.text != nullptr) {
            EXPECT_EQ(d.text, c.text);
        }
        for (int i = 0; i < s.ParameterCount(); ++i) {
            EXPECT_EQ(s.ParameterSlot(i)->bound, 0) << i;
            EXPECT_EQ(s.ParameterSlot(i)->value.IsBound(), 0) << i;
        }
    }
    EXPECT_EQ(s.ParameterSlot(-1), nullptr);
    EXPECT_EQ(s.ParameterSlot(8), nullptr);

    // A value that fits no DATE is the setter's own error, which BindReal lets pass.
    EXPECT_THROW(s.BindReal(6, 1e300), SQLExDEDatetimeFieldOverflow);
    EXPECT_EQ(s.ParameterSlot(6)->bound, 0);

    // The lowest timestamp binds.
    EXPECT_EQ(s.BindTimestamp(5, 0), 0);
    EXPECT_EQ(s.ParameterSlot(5)->bound, 1);
    EXPECT_EQ(s.ParameterSlot(5)->value.GetTimestamp(), 0);

    // A failed bind after a good one keeps the good value and the flag.
    ASSERT_EQ(s.BindInteger(0, 42), 0);
    EXPECT_EQ(s.BindDate(0, 1), -1);
    EXPECT_EQ(s.ParameterSlot(0)->bound, 1);
    EXPECT_EQ(s.ParameterSlot(0)->value.GetInteger(), 42);
}

TEST_F(SqlBind, EachKindLandsInItsSlot) {
    SQLStatement s;
    ASSERT_EQ(s.Prepare("SELECT markers", 1, 0), 0);
    EXPECT_EQ(s.BindString(1, "abcdef", 3), 0);
    EXPECT_EQ(s.BindRaw(4, "\x00\xff", 2), 0);
    EXPECT_EQ(s.BindDate(6, 730000), 0);
    EXPECT_EQ(s.BindReal(7, 2.5), 0);
    EXPECT_EQ(s.BindInteger(7, 3), 0);  // a REAL parameter takes an integer as a real

    const SQLParameter &text = s.ParameterSlot(1)->value;
    EXPECT_EQ(text.GetValue().GetLength(), 3);
    EXPECT_EQ(std::string(text.GetValue().GetString(), 3), "abc");
    EXPECT_EQ(text.GetStringLength(), 3);
    EXPECT_EQ(s.ParameterSlot(4)->value.GetValue().GetLength(), 2);
    EXPECT_EQ(s.ParameterSlot(6)->value.GetDate(), 730000);
    EXPECT_DOUBLE_EQ(s.ParameterSlot(7)->value.GetReal(), 3.0);
    EXPECT_EQ(s.ParameterSlot(7)->value.GetValue().GetType(), ZSQL_REAL);
    // The definitions are the parse info's, untouched by binding.
    for (int i = 0; i < s.ParameterCount(); ++i) {
        EXPECT_EQ(s.ParameterSlot(i)->definition, g_made[i]);
        EXPECT_EQ(g_made[i]->IsBound(), 0);
    }

    // NULL: the slot counts as bound, its parameter does not.
    ASSERT_EQ(s.BindInteger(2, 9), 0);
    ASSERT_EQ(s.ParameterSlot(2)->value.IsBound(), 1);
    EXPECT_EQ(s.BindNull(2), 0);
    EXPECT_EQ(s.ParameterSlot(2)->value.IsNull(), 1);
    EXPECT_EQ(s.ParameterSlot(2)->value.IsBound(), 0);
    EXPECT_EQ(s.ParameterSlot(2)->bound, 1);
    EXPECT_EQ(s.BindNull(-1), -1);
    EXPECT_EQ(DiagOf(s).state, "HYS02");
    // A NaN is no number: it binds NULL, as BindNull does.
    EXPECT_EQ(s.BindReal(7, std::nan("")), 0);
    EXPECT_EQ(s.ParameterSlot(7)->value.IsNull(), 1);
    EXPECT_EQ(s.ParameterSlot(7)->bound, 1);
    // The longest text and raw value a token string item carries bind whole.
    const std::string longest(65535, 'b');
    EXPECT_EQ(s.BindString(1, longest.c_str(), 65535), 0);
    EXPECT_EQ(s.ParameterSlot(1)->value.GetValue().GetLength(), 65535);
    EXPECT_EQ(s.BindRaw(4, longest.data(), 65535), 0);
    EXPECT_EQ(s.ParameterSlot(4)->value.GetValue().GetLength(), 65535);

    // Names: "x" and "u" are copies, the unnamed markers have none.
    EXPECT_STREQ(s.ParameterSlot(0)->name, "x");
    EXPECT_STREQ(s.ParameterSlot(3)->name, "u");
    EXPECT_EQ(s.ParameterSlot(1)->name, nullptr);
}

TEST_F(SqlBind, BindStringTracesTheBytesItBinds) {
    SQLStatement s;
    ASSERT_EQ(s.Prepare("SELECT markers", 1, 0), 0);
    const std::string p = "[" + std::to_string(s.Id()) + "] ";
    sqltree::Trace trace("2000");  // 0x400
    EXPECT_EQ(s.BindString(1, "abcdef", 3), 0);
    EXPECT_EQ(trace.Text(),
              p + "SQLStatement::BindString( ParameterNumber=1 Str='abc' Length=3)\n" + p +
                  "SQLStatement::BindString() returns 0\n");
}

TEST_F(SqlBind, OnlyPreparedExecutedOrSoftClosedStatementsBind) {
    SQLStatement fresh;
    EXPECT_EQ(fresh.BindInteger(0, 1), -1);
    EXPECT_EQ(DiagOf(fresh).state, "HY010");
    EXPECT_EQ(fresh.ParameterCount(), 0);

    SQLStatement s;
    ASSERT_EQ(s.Prepare("SELECT markers", 1, 0), 0);
    ASSERT_EQ(s.BindInteger(0, 1), 0);
    ASSERT_EQ(s.Close(), 0);
    EXPECT_EQ(s.ParameterCount(), 0);
    EXPECT_EQ(s.BindInteger(0, 1), -1);
    EXPECT_EQ(DiagOf(s).state, "HY010");
}

TEST_F(SqlBind, BoundValuesSurviveSoftCloseAndReprepare) {
    SQLStatement s, other;
    ASSERT_EQ(s.Prepare("SELECT markers", 1, 0), 0);
    ASSERT_EQ(s.BindInteger(0, 42), 0);
    ASSERT_EQ(s.BindString(1, "abc", 3), 0);
    ASSERT_EQ(s.BindNull(2), 0);

    ASSERT_EQ(s.SoftClose(), 0);
    ASSERT_EQ(s.State(), SQL_STMT_SOFT_CLOSED);
    ASSERT_EQ(s.ParameterCount(), 8);
    EXPECT_EQ(s.ParameterSlot(0)->definition, nullptr);
    // Binding a soft-closed statement is allowed.
    EXPECT_EQ(s.BindDate(6, 5), 0);

    // Another statement takes the cached form, so the re-prepare parses again and gets new
    // parameter objects, now with the first marker typed REAL.
    ASSERT_EQ(other.Prepare("SELECT markers", 1, 0), 0);
    g_markers[0].type = ZSQL_REAL;
    const int parses = g_parses;
    ASSERT_EQ(s.SoftPrepare("SELECT markers", 1, 0), 0);
    EXPECT_EQ(g_parses, parses + 1);
    ASSERT_EQ(s.ParameterCount(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s.ParameterSlot(i)->definition, g_made[i]) << i;

    const SQLStatementParameter *x = s.ParameterSlot(0);
    EXPECT_STREQ(x->name, "x");
    EXPECT_EQ(x->value.GetType(), ZSQL_REAL);
    EXPECT_EQ(x->value.GetInteger(), 42);
    EXPECT_EQ(x->bound, 1);
    EXPECT_EQ(std::string(s.ParameterSlot(1)->value.GetValue().GetString(), 3), "abc");
    EXPECT_EQ(s.ParameterSlot(1)->value.GetStringLength(), 0);
    EXPECT_EQ(s.ParameterSlot(1)->bound, 1);
    EXPECT_EQ(s.ParameterSlot(2)->bound, 1);
    EXPECT_EQ(s.ParameterSlot(2)->value.IsNull(), 1);
    EXPECT_EQ(s.ParameterSlot(6)->value.GetDate(), 5);
    EXPECT_EQ(s.ParameterSlot(3)->bound, 0);

    // A new Prepare starts with fresh slots.
    ASSERT_EQ(s.Prepare("SELECT markers", 1, 0), 0);
    EXPECT_EQ(s.ParameterSlot(0)->bound, 0);
}

TEST_F(SqlBind, ReprepareWithOtherMarkersRenamesAndResizes) {
    // Emptying the cache after each soft close makes every re-prepare parse again.
    SQLStatement s;
    g_markers = {{"a", ZSQL_INTEGER}, {nullptr, ZSQL_INTEGER}};
    ASSERT_EQ(s.Prepare("SELECT two", 1, 0), 0);
    ASSERT_EQ(s.BindInteger(0, 1), 0);
    ASSERT_EQ(s.BindInteger(1, 2), 0);
    ASSERT_EQ(s.SoftClose(), 0);
    SQLStatement::DestroyStatementCache();

    // Same count: names follow the markers, values stay.
    g_markers = {{"b", ZSQL_INTEGER}, {"c", ZSQL_INTEGER}};
    ASSERT_EQ(s.SoftPrepare("SELECT two", 1, 0), 0);
    EXPECT_STREQ(s.ParameterSlot(0)->name, "b");
    EXPECT_STREQ(s.ParameterSlot(1)->name, "c");
    EXPECT_EQ(s.ParameterSlot(1)->value.GetInteger(), 2);
    EXPECT_EQ(s.ParameterSlot(1)->bound, 1);

    // Another count cannot keep the slots: new, unbound ones.
    ASSERT_EQ(s.SoftClose(), 0);
    SQLStatement::DestroyStatementCache();
    g_markers = {{"b", ZSQL_INTEGER}, {"c", ZSQL_INTEGER}, {nullptr, ZSQL_DATE}};
    ASSERT_EQ(s.SoftPrepare("SELECT two", 1, 0), 0);
    ASSERT_EQ(s.ParameterCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.ParameterSlot(i)->bound, 0);

    // No markers: no slots.
    ASSERT_EQ(s.SoftClose(), 0);
    SQLStatement::DestroyStatementCache();
    g_markers.clear();
    ASSERT_EQ(s.SoftPrepare("SELECT two", 1, 0), 0);
    EXPECT_EQ(s.ParameterCount(), 0);
    EXPECT_EQ(s.BindInteger(0, 1), -1);
    EXPECT_EQ(DiagOf(s).state, "HYS02");
}

}  // namespace
