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
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLPrepareSteps.h"
#include "db/lib/sql/Statement/SQLRSLookupColDescsVisitor.h"
#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "sql_grammar_support.h"
#include "sql_tree_support.h"

namespace {

constexpr int kAnsi = SQL_PARSE_ANSI;
constexpr int kDropRepeated = SQL_PARSE_DROP_REPEATED_TABLES;

struct Outcome : sqlparse::Outcome {
    std::string parsed;                // the tree after parse
    std::string resolved;              // the tree after name resolution
    std::string rowSources;            // the row-source dump
    std::vector<std::string> tables;   // the parse info's tables after resolution
    std::vector<std::string> columns;  // the names of the result columns after the check
};

// A printed tree without what varies between runs or is the same for every sample table: table
// ids and row-source serial numbers masked, schema and column-descriptor lines left out.
std::string Plain(const std::string &printed) {
    std::string text = sqlparse::WithoutSchemaLines(sqlparse::MaskIds(printed));
    text = std::regex_replace(text, std::regex("\\[[0-9]+\\]"), "[#]");
    text = std::regex_replace(text, std::regex(" *Column Descriptors: *\\n"), "");
    return std::regex_replace(text, std::regex(" *Schema: Schema\\(\\n *\\)\\n"), "");
}

// Prepares `text` under the parse mode `mode` as a statement does (parse, name resolution with
// the statement's flags, the parse info's company-number checks, the check pass), builds its
// row sources and runs the column-descriptor pass of an execution tree over them. `resolveFlags`
// adds name-resolution flags of other parse modes (0x100: a missing rcd_utc reads as 0).
Outcome Analyse(const std::string &text, int mode = 0, SQLWhereUsedFunc whereUsed = nullptr,
                int resolveFlags = 0) {
    SQLParseInfo info;
    Outcome o;
    sqlparse::Catching(o, [&] {
        std::unique_ptr<SQLVTNode> root(ParseSQLStatement(text.c_str(), mode, &info));
        o.parsed = Plain(sqlparse::Printed(*root));
        const SQLPrepareSteps &steps = SQLCurrentPrepareSteps();
        const int flags = 0x1 | 0x200 | (mode & kAnsi) | resolveFlags;
        SQLVTNode *resolved = steps.resolveNames(root.get(), &info, flags, whereUsed);
        root.release();
        root.reset(resolved);
        info.CheckCompnrRestrictions();
        if (mode & kAnsi) info.CheckAnsiCompnrRestrictions();
        for (int more = info.GetTables().First(); more; more = info.GetTables().Next())
            o.tables.push_back((*info.GetTables().Current())->GetCorrelationName());
        o.resolved = Plain(sqlparse::Printed(*root));
        steps.checkTree(root.get());
        for (int i = 0; i < root->GetNumCols(); ++i)
            o.columns.push_back(root->GetColumnDescriptor(i)->GetName());
        std::unique_ptr<SQLRowSource> rs(root->CreateRS());
        SQLRSLookupColDescsVisitor lookup;
        rs->Accept(&lookup);
        o.rowSources = Plain(sqlparse::Printed(*rs));
    });
    return o;
}


class SqlRefers : public sqlparse::GrammarTest {};

TEST_F(SqlRefers, Scratch) {
    const Outcome o = Analyse("SELECT b.order, a.name FROM tccom002 b, tccom001 a WHERE b.cust REFERS TO a", SQL_PARSE_CLEAR_UNREF);
    ASSERT_EQ(o.state, "") << o.message;
    std::printf("%s\n----\n%s\n", o.resolved.c_str(), o.rowSources.c_str());
}

}  // namespace
