// REFERS TO in a query: the FROM list resolves its predicates into LEFT OUTER JOINs ordered by
// the reference graph, PATH tables joined as hidden tables, SKIP as a filter over inner joins,
// references from constants as constant outer joins, the unreferenced-row modes (given, or read
// from the dictionary's reference flags) and their errors at their lines; and the clear/unref node
// above such a query with the operations it hands its row source.
//
// Sample dictionary: tccom001 customers (code = _index1; referred to by tccom002.cust with flag
// word "1cr" and by tccom003.cust "1cn"), tccom002 orders (ordln = (order, line) = _index1; cust
// refers to tccom001.code; referred to by tccom003.ordref "0rr"), tccom003 notes (ordref =
// (order, line) refers to tccom002.ordln).
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SQLRSClearUnref.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLPrepareSteps.h"
#include "db/lib/sql/Statement/SQLRSLookupColDescsVisitor.h"
#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "sql_analysis_support.h"
#include "sql_grammar_support.h"
#include "sql_tree_support.h"
#include "zdb_dd.h"

namespace {

constexpr int kDropRepeated = SQL_PARSE_DROP_REPEATED_TABLES;

using sqlanalysis::Analyse;
using sqlanalysis::From;
using sqlanalysis::Outcome;
using sqlanalysis::Plain;

constexpr int kClearUnref = SQL_PARSE_CLEAR_UNREF;

class SqlRefers : public sqlparse::GrammarTest {};

// a REFERS TO b makes b the inner side of a LEFT OUTER JOIN on a's referring column = b's _index1,
// whatever the FROM order; the columns of the select list follow the tables to their new places.
TEST_F(SqlRefers, AReferredTableIsTheInnerSideOfALeftOuterJoinInEitherFromOrder) {
    const Outcome forward = Analyse(
        "SELECT b.order, a.name FROM tccom002 b, tccom001 a WHERE b.cust REFERS TO a", kClearUnref);
    const Outcome backward = Analyse(
        "SELECT b.order, a.name FROM tccom001 a, tccom002 b WHERE b.cust REFERS TO a", kClearUnref);
    ASSERT_EQ(forward.state, "") << forward.message;
    ASSERT_EQ(backward.state, "") << backward.message;
    EXPECT_EQ(forward.resolved, backward.resolved);
    EXPECT_EQ(forward.rowSources, backward.rowSources);
    // tccom002 has 8 columns: a's start at 8 (a.code 8, a.name 9). The dictionary flags the
    // reference tccom002.cust "1cr": ClearUnref, whose key is b.cust (delivered by the projection
    // as its hidden third column).
    EXPECT_EQ(forward.resolved,
              "VTClearUnref(\n"
              "   ClearUnrefSpec(\n"
              "      ColumnIds: 1\n"
              "      Key: ClearUnrefKey(0,( ColumnRef(0,2) ))\n"
              "   )\n"
              "   Child:\n"
              "      VTProject(\n"
              "         Projection:\n"
              "            ColumnRef(0,0),ColumnRef(0,9),ColumnRef(0,2)\n"
              "         Child:\n"
              "            VTJoin(\n"
              "               JoinType: LEFT OUTER JOIN\n"
              "               LeftChild:\n"
              "                  VTTable(\n"
              "                     Id: #\n"
              "                     TableName: tccom002\n"
              "                     Alias: b\n"
              "                     ForUpdate: False\n"
              "                     Compnr restrictions: Id: # Restrictions: []\n"
              "                  )\n"
              "               RightChild:\n"
              "                  VTTable(\n"
              "                     Id: #\n"
              "                     TableName: tccom001\n"
              "                     Alias: a\n"
              "                     ForUpdate: False\n"
              "                     Compnr restrictions: Id: # Restrictions: []\n"
              "                  )\n"
              "               JoinCond:\n"
              "                  Comparison(\n"
              "                     ( ColumnRef(0,2) )\n"
              "                     =\n"
              "                     ( ColumnRef(0,8) )\n"
              "                  )\n"
              "            )\n"
              "      )\n"
              ")\n");
    EXPECT_EQ(forward.columns, (std::vector<std::string>{"order", "name"}));
}

// SKIP: an inner join without condition under a filter of the reference condition, in FROM
// order (a SKIP reference orders nothing); no column is treated.
TEST_F(SqlRefers, SkipFiltersAnInnerJoin) {
    const Outcome o =
        Analyse("SELECT b.order FROM tccom001 a, tccom002 b WHERE b.cust REFERS TO a UNREF SKIP",
                kClearUnref);
    ASSERT_EQ(o.state, "") << o.message;
    // a first: a.code 0; tccom001 has 8 columns, so b.order is 8 and b.cust 10.
    EXPECT_EQ(
        From(o.rowSources, "SQLRSClearUnref"),
        "[#]SQLRSClearUnref(\n"
        "   Child:\n"
        "      [#]SQLRSProject(\n"
        "         Projection list: ColumnRef(0,8)\n"
        "         Child: [#]SQLRSFilter(\n"
        "            Filter: Comparison\n"
        "               ColumnRef(0,10)\n"
        "               EQUAL\n"
        "               ColumnRef(0,0)\n"
        "            Child: [#]SQLRSJoin(\n"
        "               JoinType: INNER JOIN\n"
        "               LeftRS: [#]SQLRSNetFetch(\n"
        "                  TokenString: \"SQLNWTtoken SQLNWTRSTable SQLNWTmemory 8 'tccom001' "
        "SQLNWTbs2 0 SQLNWTtoken SQLNWTNoIndexHints \"\n"
        "               )\n"
        "               RightRS: [#]SQLRSNetFetch(\n"
        "                  TokenString: \"SQLNWTtoken SQLNWTRSTable SQLNWTmemory 8 'tccom002' "
        "SQLNWTbs2 0 SQLNWTtoken SQLNWTNoIndexHints \"\n"
        "               )\n"
        "               Join condition: -- none --\n"
        "            )\n"
        "         )\n"
        "      )\n"
        ")\n");
}

// A PATH through tccom002 adds it as a hidden table: notes LEFT tccom002 (by ordref = _index1)
// LEFT customers (by tccom002.cust = _index1); names see only the notes and the customers.
TEST_F(SqlRefers, APathAddsAHiddenTableBetweenTheReferringAndTheReferredTable) {
    const Outcome o = Analyse(
        "SELECT n.note, a.name FROM tccom001 a, tccom003 n WHERE n.ordref REFERS TO a PATH "
        "tccom002.cust",
        kClearUnref);
    ASSERT_EQ(o.state, "") << o.message;
    // notes 0-4, tccom002 5-12, customers 13-21.
    EXPECT_EQ(From(o.resolved, "VTJoin("),
              "            VTJoin(\n"
              "               JoinType: LEFT OUTER JOIN\n"
              "               LeftChild:\n"
              "                  VTJoin(\n"
              "                     JoinType: LEFT OUTER JOIN\n"
              "                     LeftChild:\n"
              "                        VTTable(\n"
              "                           Id: #\n"
              "                           TableName: tccom003\n"
              "                           Alias: n\n"
              "                           ForUpdate: False\n"
              "                           Compnr restrictions: Id: # Restrictions: []\n"
              "                        )\n"
              "                     RightChild:\n"
              "                        VTTable(\n"
              "                           Id: #\n"
              "                           TableName: tccom002\n"
              "                           Alias: NULL\n"
              "                           ForUpdate: False\n"
              "                           Compnr restrictions: Id: # Restrictions: []\n"
              "                        )\n"
              "                     JoinCond:\n"
              "                        Comparison(\n"
              "                           ( ColumnRef(0,0), ColumnRef(0,1) )\n"
              "                           =\n"
              "                           ( ColumnRef(0,5), ColumnRef(0,6) )\n"
              "                        )\n"
              "                  )\n"
              "               RightChild:\n"
              "                  VTTable(\n"
              "                     Id: #\n"
              "                     TableName: tccom001\n"
              "                     Alias: a\n"
              "                     ForUpdate: False\n"
              "                     Compnr restrictions: Id: # Restrictions: []\n"
              "                  )\n"
              "               JoinCond:\n"
              "                  Comparison(\n"
              "                     ( ColumnRef(0,7) )\n"
              "                     =\n"
              "                     ( ColumnRef(0,13) )\n"
              "                  )\n"
              "            )\n"
              "      )\n"
              ")\n");
    EXPECT_NE(o.resolved.find("ColumnRef(0,2),ColumnRef(0,14)"), std::string::npos) << o.resolved;

    const Outcome hidden = Analyse(
        "SELECT tccom002.order FROM tccom003 n, tccom001 a WHERE n.ordref REFERS TO a PATH "
        "tccom002.cust",
        kClearUnref);
    sqlparse::ExpectFailure(hidden, "42I03", "Unknown column 'tccom002.order'", 1);
}

// A PATH of two elements: each later step refers from the previous hidden table, by the previous
// element's column, to the next hidden table's _index1; the target is referred to by the last
// element's column. notes LEFT tccom002 (ordref = ordln) LEFT tccom001 (tccom002.cust = code)
// LEFT uses (tccom001.code = code).
TEST_F(SqlRefers, ALaterPathStepRefersFromThePreviousHiddenTable) {
    const Outcome o = Analyse(
        "SELECT n.note, u.num FROM tccom003 n, tccom011 u WHERE n.ordref REFERS TO u PATH "
        "tccom002.cust, tccom001.code",
        kClearUnref);
    ASSERT_EQ(o.state, "") << o.message;
    // notes 0-4, tccom002 5-12, tccom001 13-20, uses 21-26.
    EXPECT_EQ(From(o.resolved, "VTJoin("),
              "            VTJoin(\n"
              "               JoinType: LEFT OUTER JOIN\n"
              "               LeftChild:\n"
              "                  VTJoin(\n"
              "                     JoinType: LEFT OUTER JOIN\n"
              "                     LeftChild:\n"
              "                        VTJoin(\n"
              "                           JoinType: LEFT OUTER JOIN\n"
              "                           LeftChild:\n"
              "                              VTTable(\n"
              "                                 Id: #\n"
              "                                 TableName: tccom003\n"
              "                                 Alias: n\n"
              "                                 ForUpdate: False\n"
              "                                 Compnr restrictions: Id: # Restrictions: []\n"
              "                              )\n"
              "                           RightChild:\n"
              "                              VTTable(\n"
              "                                 Id: #\n"
              "                                 TableName: tccom002\n"
              "                                 Alias: NULL\n"
              "                                 ForUpdate: False\n"
              "                                 Compnr restrictions: Id: # Restrictions: []\n"
              "                              )\n"
              "                           JoinCond:\n"
              "                              Comparison(\n"
              "                                 ( ColumnRef(0,0), ColumnRef(0,1) )\n"
              "                                 =\n"
              "                                 ( ColumnRef(0,5), ColumnRef(0,6) )\n"
              "                              )\n"
              "                        )\n"
              "                     RightChild:\n"
              "                        VTTable(\n"
              "                           Id: #\n"
              "                           TableName: tccom001\n"
              "                           Alias: NULL\n"
              "                           ForUpdate: False\n"
              "                           Compnr restrictions: Id: # Restrictions: []\n"
              "                        )\n"
              "                     JoinCond:\n"
              "                        Comparison(\n"
              "                           ( ColumnRef(0,7) )\n"
              "                           =\n"
              "                           ( ColumnRef(0,13) )\n"
              "                        )\n"
              "                  )\n"
              "               RightChild:\n"
              "                  VTTable(\n"
              "                     Id: #\n"
              "                     TableName: tccom011\n"
              "                     Alias: u\n"
              "                     ForUpdate: False\n"
              "                     Compnr restrictions: Id: # Restrictions: []\n"
              "                  )\n"
              "               JoinCond:\n"
              "                  Comparison(\n"
              "                     ( ColumnRef(0,13) )\n"
              "                     =\n"
              "                     ( ColumnRef(0,21) )\n"
              "                  )\n"
              "            )\n"
              "      )\n"
              ")\n");
    EXPECT_NE(o.resolved.find("ColumnRef(0,2),ColumnRef(0,25)"), std::string::npos) << o.resolved;
}

// A reference from a constant: a constant outer join of the referred table (its condition over
// the table's own columns), inner-joined with the rest in FROM order.
TEST_F(SqlRefers, AReferenceFromConstantsIsAConstantOuterJoinInnerJoinedWithTheRest) {
    const Outcome o = Analyse(
        "SELECT b.order, a.name FROM tccom002 b, tccom001 a WHERE 'C1' REFERS TO a UNREF "
        "SETUNREF",
        kClearUnref);
    ASSERT_EQ(o.state, "") << o.message;
    EXPECT_EQ(From(o.resolved, "VTJoin("),
              "            VTJoin(\n"
              "               JoinType: INNER JOIN\n"
              "               LeftChild:\n"
              "                  VTTable(\n"
              "                     Id: #\n"
              "                     TableName: tccom002\n"
              "                     Alias: b\n"
              "                     ForUpdate: False\n"
              "                     Compnr restrictions: Id: # Restrictions: []\n"
              "                  )\n"
              "               RightChild:\n"
              "                  VTConstLeftOuterJoin(\n"
              "                     Child:\n"
              "                        VTTable(\n"
              "                           Id: #\n"
              "                           TableName: tccom001\n"
              "                           Alias: a\n"
              "                           ForUpdate: False\n"
              "                           Compnr restrictions: Id: # Restrictions: []\n"
              "                        )\n"
              "                     JoinCond:\n"
              "                        Comparison(\n"
              "                           ( StringConst(C1) )\n"
              "                           =\n"
              "                           ( ColumnRef(0,0) )\n"
              "                        )\n"
              "                  )\n"
              "            )\n"
              "      )\n"
              ")\n");
    EXPECT_EQ(
        From(o.rowSources, "RightRS: [#]SQLRSConstLeftOuterJoin("),
        "            RightRS: [#]SQLRSConstLeftOuterJoin(\n"
        "               ChildRS: [#]SQLRSNetFetch(\n"
        "                  TokenString: \"SQLNWTtoken SQLNWTRSTable SQLNWTmemory 8 'tccom001' "
        "SQLNWTbs2 0 SQLNWTtoken SQLNWTNoIndexHints \"\n"
        "               )\n"
        "               Join condition: Comparison\n"
        "                  StringConst(Str(2):'C1')\n"
        "                  EQUAL\n"
        "                  ColumnRef(0,0)\n"
        "            )\n"
        "            Join condition: -- none --\n"
        "         )\n"
        "      )\n"
        ")\n");
}

// The treatment of the referred table's columns: the written mode, or for a predicate without
// UNREF the kind of the dictionary's reference (flag word "0.." SetUnref, "1.." ClearUnref,
// other Clear) when the foreign key and the key match the dictionary's, SetUnref otherwise;
// without the statement's clear/unref node every mode but SKIP is Clear.
TEST_F(SqlRefers, TheUnreferencedRowModeComesFromTheClauseOrTheDictionary) {
    struct Case {
        const char *where;
        int mode;
        const char *spec;  // the first line under VTClearUnref( ("" for none)
    } cases[] = {
        {"u.p1 REFERS TO p", kClearUnref, "UnrefSpec("},
        {"u.p2 REFERS TO p", kClearUnref, "ClearUnrefSpec("},
        {"u.p3 REFERS TO p", kClearUnref, "ClearSpec("},
        // A named key: the dictionary's mode only when it is key 1's columns.
        {"u.p3 REFERS TO p.part", kClearUnref, "ClearSpec("},
        {"u.p2 REFERS TO p.partln", kClearUnref, "UnrefSpec("},
        // No dictionary reference from this column: SetUnref.
        {"u.code REFERS TO p", kClearUnref, "UnrefSpec("},
        // A constant with a foreign-key clause reads the dictionary as that column would.
        {"'A' FROM tccom011.p2 REFERS TO p", kClearUnref, "ClearUnrefSpec("},
        {"'A' REFERS TO p", kClearUnref, "UnrefSpec("},
        // Written modes.
        {"u.p1 REFERS TO p UNREF CLEAR", kClearUnref, "ClearSpec("},
        {"u.p1 REFERS TO p UNREF CLEARUNREF", kClearUnref, "ClearUnrefSpec("},
        {"u.p3 REFERS TO p UNREF SETUNREF", kClearUnref, "UnrefSpec("},
        {"u.p1 REFERS TO p UNREF SKIP", kClearUnref, "Child:"},
        // A second reference to the same table: ClearUnref then anything is Clear; SKIP wins.
        {"u.p2 REFERS TO p AND u.p1 REFERS TO p", kClearUnref, "ClearSpec("},
        {"u.p1 REFERS TO p AND u.p2 REFERS TO p UNREF SKIP", kClearUnref, "Child:"},
        {"u.p1 REFERS TO p AND u.p3 REFERS TO p UNREF SETUNREF", kClearUnref, "UnrefSpec("},
    };
    for (const Case &c : cases) {
        const std::string text =
            std::string("SELECT u.code, p.pname FROM tccom011 u, tccom010 p WHERE ") + c.where;
        SCOPED_TRACE(text);
        const Outcome o = Analyse(text, c.mode);
        ASSERT_EQ(o.state, "") << o.message;
        std::string first = o.resolved.substr(o.resolved.find('\n') + 1);
        first = first.substr(0, first.find('\n'));
        EXPECT_EQ(first, std::string("   ") + c.spec);
    }
    // Without the clear/unref node (no flag 0x02), SetUnref and ClearUnref act as Clear: no
    // specification reaches the scope, and the referred table is still outer-joined.
    for (const char *where : {"u.p1 REFERS TO p", "u.p2 REFERS TO p UNREF CLEARUNREF"}) {
        const Outcome o = Analyse(
            std::string("SELECT u.code, p.pname FROM tccom011 u, tccom010 p WHERE ") + where);
        ASSERT_EQ(o.state, "") << o.message;
        EXPECT_EQ(o.resolved.find("VTClearUnref"), std::string::npos);
        EXPECT_NE(o.resolved.find("JoinType: LEFT OUTER JOIN"), std::string::npos);
    }
}

// Two references from one table into the same table make one outer join whose condition is the
// AND of the later predicate's comparison and the earlier one's, in that order.
TEST_F(SqlRefers, TwoReferencesIntoOneTableJoinOnTheLaterAndTheEarlierCondition) {
    const Outcome o = Analyse(
        "SELECT u.code, p.pname FROM tccom011 u, tccom010 p WHERE u.p1 REFERS TO p AND u.p3 "
        "REFERS TO p UNREF SETUNREF",
        kClearUnref);
    ASSERT_EQ(o.state, "") << o.message;
    // u 0-5 (p1 1, p3 3), p 6-: the later u.p3 = p.part, then the earlier u.p1 = p.part.
    EXPECT_EQ(From(o.resolved, "JoinCond:"),
              "               JoinCond:\n"
              "                  And(\n"
              "                     Comparison(\n"
              "                        ( ColumnRef(0,3) )\n"
              "                        =\n"
              "                        ( ColumnRef(0,6) )\n"
              "                     )\n"
              "                     , Comparison(\n"
              "                        ( ColumnRef(0,1) )\n"
              "                        =\n"
              "                        ( ColumnRef(0,6) )\n"
              "                     )\n"
              "                     \n"
              "                  )\n"
              "            )\n"
              "      )\n"
              ")\n");
}

// The row source applies Unref, then Clear, then each ClearUnref group; the logical trace lists
// Clear before Unref.
TEST_F(SqlRefers, TheClearUnrefRowSourceGetsUnrefClearThenTheGroups) {
    const Outcome o = Analyse(
        "SELECT p.pname, q.pname, r.pname, q.qty FROM tccom011 u, tccom010 p, tccom010 q, "
        "tccom010 r WHERE u.p3 REFERS TO r AND u.p2 REFERS TO q AND u.p1 REFERS TO p",
        kClearUnref);
    ASSERT_EQ(o.state, "") << o.message;
    EXPECT_EQ(o.resolved.substr(0, o.resolved.find("   Child:")),
              "VTClearUnref(\n"
              "   ClearSpec(\n"
              "      ColumnIds: 2\n"
              "   )\n"
              "   UnrefSpec(\n"
              "      ColumnIds: 0\n"
              "   )\n"
              "   ClearUnrefSpec(\n"
              "      ColumnIds: 1,3\n"
              "      Key: ClearUnrefKey(0,( ColumnRef(0,4) ))\n"
              "   )\n");
    EXPECT_EQ(o.rowSources.substr(0, o.rowSources.find("   Child:")),
              "[#]SQLRSClearUnref(\n"
              "   SQLRSClearUnrefOp(\n"
              "      ColIds:  0\n"
              "      Mode: Unref\n"
              "   )\n"
              "   SQLRSClearUnrefOp(\n"
              "      ColIds:  2\n"
              "      Mode: Clear\n"
              "   )\n"
              "   SQLRSClearUnrefOp(\n"
              "      ColIds:  1 3\n"
              "      Mode: ClearUnref\n"
              "      Foreign Key: ColumnRef(0,4)\n"
              "   )\n");
}

// Errors of the reference resolution, at the line of the element concerned (0 for the ordering
// errors).
TEST_F(SqlRefers, ReferenceErrorsAtTheirLines) {
    const sqlparse::Failing cases[] = {
        {"SELECT u.code FROM tccom011 u, tccom010 p, tccom010 q\nWHERE u.p1 REFERS TO p AND\n"
         "p.part REFERS TO q AND q.part REFERS TO u",
         "42I17", "Cycle in REFERS TO predicates", 0},
        {"SELECT u.code FROM tccom011 u, tccom010 p WHERE u.p1 REFERS TO u", "42I17",
         "Cycle in REFERS TO predicates", 0},
        {"SELECT u.code FROM tccom011 u, tccom011 v, tccom010 p WHERE u.p1 REFERS TO p AND\n"
         "v.p2 REFERS TO p",
         "42I18", "Table 'p' is referred to by different tables", 0},
        {"SELECT u.code FROM tccom011 u, tccom010 p WHERE\n{u.p1, 'x'} REFERS TO p.partln", "42I12",
         "Combined reference operand must contain only constants or only columns", 2},
        {"SELECT u.code FROM tccom011 u, tccom010 p WHERE\n{'x', u.p1} REFERS TO p.partln", "42I12",
         "Combined reference operand must contain only constants or only columns", 2},
        {"SELECT u.code FROM tccom011 u, tccom010 p, tccom010 q WHERE\n"
         "{u.p1, q.line} REFERS TO p.partln",
         "42I13", "Columns in combined reference operand cannot be of different tables.", 2},
        {"SELECT u.code FROM tccom011 u, tccom010 p WHERE u.p1 FROM\ntccom011.p1 REFERS TO p",
         "42I70", "Reference FROM clause 'tccom011.p1' used with non-constant reference", 2},
        {"SELECT u.code FROM tccom011 u, tccom010 p WHERE 'A' FROM\np1 REFERS TO p", "42I70",
         "Invalid reference FROM clause element 'p1'", 2},
        {"SELECT u.code FROM tccom011 u, tccom010 p WHERE 'A' FROM\ntccom099.p1 REFERS TO p",
         "42I04", "Unknown table 'tccom099' in reference FROM clause", 2},
        {"SELECT u.code FROM tccom011 u, tccom010 p WHERE 'A' FROM\ntccom011.px REFERS TO p",
         "42I03", "Unknown column 'px' in reference FROM clause", 2},
        {"SELECT u.code FROM tccom011 u, tccom010 p WHERE u.p1 REFERS TO\nq", "42I04",
         "Unknown table 'q'", 2},
        {"SELECT u.code FROM tccom011 u, tccom010 p WHERE u.p1 REFERS TO\np.nokey", "42I03",
         "Unknown column 'p.nokey'", 2},
        {"SELECT u.code FROM tccom011 u, tccom010 p WHERE u.p1 REFERS TO p PATH\ntccom099.x",
         "42I04", "Unknown table 'tccom099'", 2},
        {"SELECT u.code FROM tccom011 u, tccom010 p WHERE u.p1 REFERS TO p PATH\ntccom010.nox",
         "42I03", "Unknown column 'tccom010.nox'", 2},
        {"SELECT u.code FROM tccom011 u JOIN tccom010 p ON u.p1 = p.part WHERE\n"
         "u.p1 REFERS TO p",
         "42I00", "REFERS TO predicates cannot be combined with derived tables or explicit joins",
         1},
    };
    for (const sqlparse::Failing &c : cases) {
        SCOPED_TRACE(c.text);
        sqlparse::ExpectFailure(Analyse(c.text, kClearUnref), c.state, c.message, c.line);
    }
}

// A reference kind 0 in the dictionary (a flag word no text dump gives) is an error of the
// statement, not a stop of the process.
TEST_F(SqlRefers, ADictionaryReferenceKindZeroIsAnError) {
    dd_table *parts = ddtable("tccom010");
    ASSERT_NE(parts, nullptr);
    ASSERT_STREQ(parts->referrers[0].referrer_name, "tccom011.p1");
    const uint16_t saved = parts->referrers[0].flags;
    parts->referrers[0].flags = static_cast<uint16_t>(saved & ~DD_REF_KIND_MASK);
    const Outcome o =
        Analyse("SELECT u.code FROM tccom011 u, tccom010 p WHERE u.p1 REFERS TO p", kClearUnref);
    parts->referrers[0].flags = saved;
    sqlparse::ExpectFailure(o, "QP999", "Unexpected reference mode 0", -1);
}

using sqlanalysis::RecordUse;

// The where-used report: the referring columns as they resolve, every table once (the hidden PATH
// table too), then the predicates' columns: the foreign-key clause's table and column, the
// target's key (a combined key under its name, then its stored columns), each PATH column.
TEST_F(SqlRefers, WhereUsedReportsTheTablesAndColumnsOfThePredicates) {
    sqlanalysis::UsedNames().clear();
    const Outcome o = Analyse(
        "SELECT n.note FROM tccom003 n, tccom001 a WHERE n.ordref REFERS TO a PATH tccom002.cust",
        kClearUnref, RecordUse);
    ASSERT_EQ(o.state, "") << o.message;
    EXPECT_EQ(
        sqlanalysis::UsedNames(),
        (std::vector<std::string>{"tccom003.order 3", "tccom003.line 3", "tccom003.ordref 3",
                                  "tccom003 2", "tccom001 2", "tccom002 2", "tccom001._index1 3",
                                  "tccom001.code 3", "tccom002.cust 3", "tccom003.note 3"}));
    sqlanalysis::UsedNames().clear();
    const Outcome constant =
        Analyse("SELECT p.pname FROM tccom010 p WHERE 'A' FROM tccom011.p2 REFERS TO p.partln",
                kClearUnref, RecordUse);
    ASSERT_EQ(constant.state, "") << constant.message;
    EXPECT_EQ(
        sqlanalysis::UsedNames(),
        (std::vector<std::string>{"tccom010 2", "tccom011 2", "tccom011.p2 3", "tccom010.partln 3",
                                  "tccom010.part 3", "tccom010.line 3", "tccom010.pname 3"}));
}

}  // namespace
