// Name resolution through the scope stack, over table levels of the sample dictionary: the two
// passes of a column lookup, outer references, the line of a name error, set functions outside a
// grouped query, table lookups, the company-number pseudo column and the bound of the stack.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/VTNode/SQLVTColumnScopeLevel.h"
#include "db/lib/sql/VTNode/SQLVTDerivedTableScopeLevel.h"
#include "db/lib/sql/VTNode/SQLVTPairScopeLevel.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTNode/SQLVTTableScopeLevel.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "support/dd_fixture.h"

// The logical value expressions live beside the scopes; where they are built, a set function over
// a real argument is checked as well.
#if __has_include("db/lib/sql/VTSC/SQLVTSCIntegerConst.h")
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"
#define SQL_SCOPE_TEST_HAS_EXPRESSIONS 1
#endif

namespace {

struct Raised {
    bool thrown = false;
    std::string state, text;
    int native = 0, position = -1;
};

// Runs `body` and describes the SQLException it throws (position -1 for a plain one).
template <class Body>
Raised Catch(Body body) {
    Raised r;
    try {
        body();
    } catch (const SQLExSyntaxError &e) {
        r = {true, e.SqlState(), e.MessageText().Text(), e.NativeError(), e.Position()};
    } catch (const SQLException &e) {
        r = {true, e.SqlState(), e.MessageText().Text(), e.NativeError(), -1};
    }
    return r;
}

// The argument holder of COUNT(*). Made once and never destroyed: no expression class is needed.
const SQLVTSCValueExprRefPtr &NoArgument() {
    static SQLVTSCValueExprRefPtr *none = new SQLVTSCValueExprRefPtr();
    return *none;
}

// A written name as the identifier hands it to the scope: one token ("a.b" holds a point, so
// separateParts is 0) or a quoted qualifier and column (separateParts 1).
struct Name {
    std::string qualifier, column, full;
    bool hasQualifier;
    int separate;
};
Name OneToken(const std::string &text) {
    size_t point = text.find('.');
    if (point == std::string::npos) return {"", text, text, false, 1};
    return {text.substr(0, point), text.substr(point + 1), text, true, 0};
}
Name TwoTokens(const std::string &qualifier, const std::string &column) {
    return {qualifier, column, qualifier + "." + column, true, 1};
}

class SqlScope : public ::testing::Test {
  protected:
    void SetUp() override { zdbtest::dd_sample_dictionary(); }

    // A logical table, kept until the test ends (levels borrow their tables).
    SQLVTTable *Table(const char *name, const char *alias) {
        tables_.push_back(std::make_unique<SQLVTTable>(SQLStrDup(name), SQLStrDup(alias)));
        return tables_.back().get();
    }
    // A table level over the tables, their columns numbered in order.
    static SQLVTTableScopeLevel *Level(const std::vector<SQLVTTable *> &tables,
                                       int combinedAllowed = 1) {
        auto *level = new SQLVTTableScopeLevel(combinedAllowed);
        int first = 0;
        for (SQLVTTable *t : tables) {
            level->AddTable(SQLVTTableInfo(t, first, 0, SQLVTUnrefSpecRefPtr()));
            first += t->GetNumCols();
        }
        return level;
    }
    static int Resolve(SQLVTScope &scope, const Name &name, SQLVTColumnInfo *info,
                       int inSetFunction = 0, int line = 5) {
        return scope.GetColumnInfo(name.hasQualifier ? name.qualifier.c_str() : nullptr,
                                   name.column.c_str(), name.full.c_str(), name.separate, line,
                                   info, inSetFunction);
    }

    std::vector<std::unique_ptr<SQLVTTable>> tables_;
};

// An enclosing query over order notes (n), and a subquery over orders (o) and customers (c):
// tccom002 has 8 columns, so c's columns start at 8.
TEST_F(SqlScope, ColumnsResolveInnermostFirstAndOuterReferencesCarryTheirDepth) {
    SQLVTTable *n = Table("tccom003", "n");
    SQLVTTable *o = Table("tccom002", "o");
    SQLVTTable *c = Table("tccom001", "c");
    SQLVTScope scope;
    scope.Push(Level({n}));
    scope.Push(Level({o, c}));

    struct Case {
        const char *written;
        int depth, columnId;
        SQLVTTable *table;
        std::vector<int> parts;  // a combined column's parts
    };
    const Case found[] = {
        {"note", -1, 2, n, {}},     // only the enclosing query has it
        {"n.order", -1, 0, n, {}},  // no table n inside: the enclosing query's
        {"cust", 0, 2, o, {}},      // both queries have it: the current query's, no ambiguity
        {"order", 0, 0, o, {}},          {"code", 0, 8, c, {}},       {"c.rcd_utc", 0, 13, c, {}},
        {"o.rcd_utc", 0, 7, o, {}},      {"ordln", 0, -1, o, {0, 1}}, {"ordref", -1, -1, n, {0, 1}},
        {"c._index2", 0, -1, c, {9, 8}},
    };
    for (const Case &k : found) {
        SCOPED_TRACE(k.written);
        SQLVTColumnInfo info;
        ASSERT_EQ(Resolve(scope, OneToken(k.written), &info), 1);
        EXPECT_EQ(info.depth, k.depth);
        EXPECT_EQ(info.table, k.table);
        EXPECT_STREQ(info.correlationName.Text(), k.table->GetAlias());
        EXPECT_EQ(info.compnrSet, &k.table->GetCompnrSet());
        EXPECT_EQ(info.isTableColumn, 1);
        if (k.parts.empty()) {
            EXPECT_EQ(info.isCombined, 0);
            EXPECT_EQ(info.columnId, k.columnId);
            EXPECT_STREQ(info.columnName, OneToken(k.written).column.c_str());
            EXPECT_STREQ(info.descriptor.GetName(), info.columnName);
        } else {
            EXPECT_EQ(info.isCombined, 1);
            EXPECT_EQ(info.columnName, nullptr);
            EXPECT_STREQ(info.combinedName.Text(), OneToken(k.written).column.c_str());
            ASSERT_EQ(info.PartCount(), static_cast<int>(k.parts.size()));
            for (int i = 0; i < info.PartCount(); ++i) EXPECT_EQ(info.PartId(i), k.parts[i]);
        }
        EXPECT_STREQ(info.GetTableName(), k.table->GetTableName());
    }

    // Names nothing answers: an unknown name, an unknown qualifier, a table name hidden by its
    // alias, and upper case (names reach the scopes lower-cased).
    for (const char *written : {"nothing", "x.code", "tccom002.cust", "CUST"}) {
        SQLVTColumnInfo info;
        EXPECT_EQ(Resolve(scope, OneToken(written), &info), 0) << written;
    }
}

TEST_F(SqlScope, NameErrorsCarryTheWrittenNameAndTheNamesLine) {
    SQLVTScope scope;
    scope.Push(Level({Table("tccom003", "n")}));
    scope.Push(Level({Table("tccom002", "o"), Table("tccom003", "o2")}));
    scope.Push(
        new SQLVTPairScopeLevel(Level({Table("tccom002", "p")}), Level({Table("tccom003", "p")})));
    struct Case {
        Name name;
        int inSetFunction;
        const char *state, *text;
    } cases[] = {
        // Two tables of one level (the pair at depth 0 has two tables named p).
        {OneToken("p.order"), 0, "42I02", "Ambiguous column reference 'p.order'"},
        {OneToken("cust"), 0, "42I02", "Ambiguous column reference 'cust'"},
        {OneToken("_index1"), 0, "42I02", "Ambiguous column reference '_index1'"},
        {TwoTokens("p", "line"), 0, "42I02", "Ambiguous column reference 'p.line'"},
        // A set function over a column of a table that is not grouped.
        {OneToken("o.raw"), 1, "42I21",
         "Aggregate function applied to column 'o.raw', which is not a column of a grouped "
         "table."},
        {OneToken("note"), 1, "42I21",
         "Aggregate function applied to column 'note', which is not a column of a grouped "
         "table."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name.full);
        SQLVTColumnInfo info;
        Raised r = Catch([&] { Resolve(scope, k.name, &info, k.inSetFunction, 17); });
        ASSERT_TRUE(r.thrown);
        EXPECT_EQ(r.state, k.state);
        EXPECT_EQ(r.text, k.text);
        EXPECT_EQ(r.native, 302);
        EXPECT_EQ(r.position, 17);
    }
}

TEST_F(SqlScope, ADottedTokenIsTriedWholeOnlyWhenItsPartsFindNothing) {
    // A select list whose columns are named "n.note" (a name holding a point), "note" of table n,
    // and "o.x" beside a column "x" of correlation name o.
    SQLVTTable *n = Table("tccom003", "n");
    auto *columns = new Array<SQLVTColumnScopeEntry>();
    columns->Append(SQLVTColumnScopeEntry("", SQLColumnDescriptor("n.note", ZSQL_STRING, 2), -1,
                                          nullptr, nullptr, nullptr, 0, SQLVTUnrefSpecRefPtr()));
    columns->Append(SQLVTColumnScopeEntry("o", SQLColumnDescriptor("x", ZSQL_INTEGER, 2), -1,
                                          nullptr, nullptr, nullptr, 0, SQLVTUnrefSpecRefPtr()));
    columns->Append(SQLVTColumnScopeEntry("", SQLColumnDescriptor("o.x", ZSQL_INTEGER, 2), -1,
                                          nullptr, nullptr, nullptr, 0, SQLVTUnrefSpecRefPtr()));
    SQLVTScope scope;
    scope.Push(Level({n}));
    scope.Push(new SQLVTColumnScopeLevel(columns, nullptr, nullptr));

    struct Case {
        Name name;
        int found, depth, columnId;
    } cases[] = {
        // Pass 1 (n, note) finds nothing in the select list but the enclosing n.note.
        {OneToken("n.note"), 1, -1, 2},
        // Pass 1 answers in the select list itself: the whole text is never tried.
        {OneToken("o.x"), 1, 0, 1},
        // Neither the parts nor the whole text name a column.
        {OneToken("z.note"), 0, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name.full + (k.name.separate ? " (two tokens)" : " (one token)"));
        SQLVTColumnInfo info;
        EXPECT_EQ(Resolve(scope, k.name, &info), k.found);
        if (!k.found) continue;
        EXPECT_EQ(info.depth, k.depth);
        EXPECT_EQ(info.columnId, k.columnId);
    }

    // With only the select list on the stack, "n.note" written as one token resolves in pass 2;
    // as two tokens (a quoted qualifier and column) it does not.
    delete scope.Pop();
    delete scope.Pop();
    auto *again = new Array<SQLVTColumnScopeEntry>();
    again->Append(SQLVTColumnScopeEntry("", SQLColumnDescriptor("n.note", ZSQL_STRING, 2), -1,
                                        nullptr, nullptr, nullptr, 0, SQLVTUnrefSpecRefPtr()));
    scope.Push(new SQLVTColumnScopeLevel(again, nullptr, nullptr));
    SQLVTColumnInfo info;
    ASSERT_EQ(Resolve(scope, OneToken("n.note"), &info), 1);
    EXPECT_EQ(info.depth, 0);
    EXPECT_EQ(info.columnId, 0);
    EXPECT_STREQ(info.descriptor.GetName(), "n.note");
    EXPECT_EQ(Resolve(scope, TwoTokens("n", "note"), &info), 0);
}

TEST_F(SqlScope, SetFunctionsOutsideAGroupedQueryAreRefused) {
    SQLVTScope scope;
    scope.Push(Level({Table("tccom002", "o")}));
    SQLVTColumnInfo info;
    // Both texts end in a single quote.
    Raised r = Catch([&] { scope.AddSetFunction(NoArgument(), 4, 0, &info); });
    EXPECT_EQ(r.state, "42I21");
    EXPECT_EQ(r.text, "COUNT(*) cannot be applied to a non grouped query'");
    EXPECT_EQ(r.native, 302);
    EXPECT_EQ(r.position, 0);

#ifdef SQL_SCOPE_TEST_HAS_EXPRESSIONS
    // COUNT(1) at line 6.
    SQLVTSCValueExprRefPtr argument;
    argument.New(new SQLVTSCIntegerConst(1));
    argument->lineNumber = 6;
    r = Catch([&] { scope.AddSetFunction(argument, 4, argument->lineNumber, &info); });
    EXPECT_EQ(r.state, "42I21");
    EXPECT_EQ(r.text, "Aggregate function cannot be applied to a non grouped query'");
    EXPECT_EQ(r.native, 302);
    EXPECT_EQ(r.position, 6);
    EXPECT_EQ(argument.RefCount(), 1);  // the refused registration keeps no reference
#endif
}

TEST_F(SqlScope, TablesAreFoundFromTheInnermostLevelOutward) {
    SQLVTTable *n = Table("tccom003", "n");
    SQLVTTable *o = Table("tccom002", "o");
    SQLVTTable *c = Table("tccom001", nullptr);
    SQLVTScope scope;
    scope.Push(Level({n}));
    scope.Push(Level({o, c}));
    EXPECT_EQ(scope.GetCount(), 2);
    EXPECT_EQ(scope.GetNumTables(), 2);
    EXPECT_EQ(scope.GetNumCols(), 16);
    EXPECT_EQ(scope.HasNoTables(), 0);

    SQLVTTableLookupInfo t;
    ASSERT_EQ(scope.GetTableInfo("tccom001", &t), 1);
    EXPECT_EQ(t.table, c);
    EXPECT_EQ(t.depth, 0);
    EXPECT_EQ(t.firstColumn, 8);
    ASSERT_EQ(scope.GetTableInfo("n", &t), 1);
    EXPECT_EQ(t.table, n);
    EXPECT_EQ(t.depth, -1);
    EXPECT_EQ(t.firstColumn, 0);
    EXPECT_EQ(scope.GetTableInfo("tccom003", &t), 0);  // hidden by its alias
    scope.GetTableInfoByPos(1, &t);
    EXPECT_EQ(t.table, c);

    // Descriptors by depth and id.
    EXPECT_STREQ(scope.GetColumnDescriptor(0, 10)->GetName(), "nums");
    EXPECT_STREQ(scope.GetColumnDescriptor(-1, 2)->GetName(), "note");
    EXPECT_EQ(scope.GetLevel(-2), nullptr);
    EXPECT_EQ(scope.GetLevel(1), nullptr);

    // A select list on top has no tables.
    scope.Push(new SQLVTColumnScopeLevel(new Array<SQLVTColumnScopeEntry>(), nullptr, nullptr));
    EXPECT_EQ(scope.HasNoTables(), 1);
}

TEST_F(SqlScope, TheCompanyNumberOfATableNeedsOneCandidatePerLevel) {
    SQLVTTable *n = Table("tccom003", "n");
    SQLVTTable *o = Table("tccom002", "o");
    SQLVTTable *c = Table("tccom001", "c");
    SQLVTScope scope;
    scope.Push(Level({n}));
    scope.Push(Level({o, c}));

    struct Case {
        const char *qualifier;
        int ansi;
        SQLVTSCCompnrSet *set;
        int depth;
    } cases[] = {
        {"o", 0, &o->GetCompnrSet(), 0},
        {"c", 1, &c->GetCompnrSet(), 0},
        {"n", 0, &n->GetCompnrSet(), -1},
        {"x", 0, nullptr, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.qualifier);
        int depth = 99;
        EXPECT_EQ(scope.FindCompnrSet(k.qualifier, k.ansi, &depth), k.set);
        if (k.set != nullptr) {
            EXPECT_EQ(depth, k.depth);
        }
    }

    // Unqualified over the two tables of the subquery: ambiguous, with the same text in ANSI
    // mode; the enclosing level alone has one table.
    for (int ansi : {0, 1}) {
        int depth = 0;
        Raised r = Catch([&] { scope.FindCompnrSet(nullptr, ansi, &depth); });
        EXPECT_EQ(r.state, "42I02");
        EXPECT_EQ(r.text, "Ambiguous column reference '_compnr'");
    }
    EXPECT_EQ(SQLVTScope::FindCompnrSetInLevel(nullptr, scope.GetLevel(-1), 0), &n->GetCompnrSet());
}

// A derived table d whose select list exposes the company-number column of orders.
TEST_F(SqlScope, ADerivedTableExposesTheCompanyNumberItsSelectListCarries) {
    SQLVTTable *o = Table("tccom002", "o");
    SQLVTTable *c = Table("tccom001", "c");
    for (int ansi : {0, 1}) {
        SCOPED_TRACE(ansi);
        const char *pseudo = ansi ? "company_nr" : "_compnr";
        auto derived = [&] {
            auto *columns = new Array<SQLVTColumnScopeEntry>();
            columns->Append(
                SQLVTColumnScopeEntry("o", SQLColumnDescriptor("order", ZSQL_INTEGER, 1), 0,
                                      &o->GetCompnrSet(), o, "order", 0, SQLVTUnrefSpecRefPtr()));
            columns->Append(SQLVTColumnScopeEntry("o", SQLColumnDescriptor(pseudo, ZSQL_INTEGER, 1),
                                                  -1, &o->GetCompnrSet(), o, nullptr, 0,
                                                  SQLVTUnrefSpecRefPtr()));
            return new SQLVTDerivedTableScopeLevel(
                "d", new SQLVTColumnScopeLevel(columns, nullptr, nullptr));
        };
        std::unique_ptr<SQLVTScopeLevel> alone(derived());
        EXPECT_EQ(SQLVTScope::FindCompnrSetInLevel("d", alone.get(), ansi), &o->GetCompnrSet());
        EXPECT_EQ(SQLVTScope::FindCompnrSetInLevel(nullptr, alone.get(), ansi), &o->GetCompnrSet());
        EXPECT_EQ(SQLVTScope::FindCompnrSetInLevel("o", alone.get(), ansi), nullptr);

        // Beside a base table the unqualified reference has two candidates.
        std::unique_ptr<SQLVTScopeLevel> pair(new SQLVTPairScopeLevel(derived(), Level({c})));
        Raised r = Catch([&] { SQLVTScope::FindCompnrSetInLevel(nullptr, pair.get(), ansi); });
        EXPECT_EQ(r.state, "42I02");
        EXPECT_EQ(r.text, "Ambiguous column reference '_compnr'");
        EXPECT_EQ(SQLVTScope::FindCompnrSetInLevel("c", pair.get(), ansi), &c->GetCompnrSet());
    }
}

// Twelve nested levels are the most a statement may have: the thirteenth is refused cleanly
// (the sanitizer build sees any write past the stack, and a leak of the refused level).
TEST_F(SqlScope, NestingDeeperThanTheStackIsRefused) {
    SQLVTScope scope;
    std::vector<std::string> aliases;
    for (int i = 0; i < SQLVTScope::kMaxLevels; ++i) {
        aliases.push_back("t" + std::to_string(i));
        scope.Push(Level({Table("tccom001", aliases.back().c_str())}));
    }
    ASSERT_EQ(scope.GetCount(), 12);
    SQLVTScopeLevel *innermost = scope.GetLevel(0);

    Raised r = Catch([&] { scope.Push(Level({Table("tccom002", "deep")})); });
    ASSERT_TRUE(r.thrown);
    EXPECT_EQ(r.state, "QP999");
    EXPECT_EQ(r.native, 215);
    EXPECT_EQ(r.text, "Statement too complex");
    EXPECT_EQ(scope.GetCount(), 12);
    EXPECT_EQ(scope.GetLevel(0), innermost);

    // The stack still resolves over all its levels.
    SQLVTColumnInfo info;
    ASSERT_EQ(Resolve(scope, OneToken("t0.name"), &info), 1);
    EXPECT_EQ(info.depth, -11);
    EXPECT_EQ(info.columnId, 1);
    EXPECT_EQ(Resolve(scope, OneToken("deep.order"), &info), 0);
    ASSERT_EQ(Resolve(scope, OneToken("code"), &info), 1);
    EXPECT_EQ(info.depth, 0);

    // Popping makes room again; the popped level belongs to the caller.
    delete scope.Pop();
    scope.Push(Level({Table("tccom002", "deep")}));
    ASSERT_EQ(Resolve(scope, OneToken("deep.order"), &info), 1);
    EXPECT_EQ(info.depth, 0);
}

}  // namespace
