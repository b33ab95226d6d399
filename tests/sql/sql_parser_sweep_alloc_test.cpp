// The SQL parser's allocation-failure sweep over one statement per construct (a join, a
// subquery, a CASE, a UNION, an UPDATE, a REFERS TO): with each allocation of the parse and the
// analysis failing in turn, every block made is given back and nothing stays on the delete stack.
#include <gtest/gtest.h>

#include <memory>

#include "db/lib/sql/RowSource/SQLExecTree.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLPrepareSteps.h"
#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "sql_allocation_sweep.h"
#include "sql_parser_sweep_statements.h"
#include "sql_tree_support.h"

namespace {

// Parses `text` under `mode`, resolves its names, checks it and builds its row sources (a query)
// or its execution tree (DELETE, UPDATE), keeping nothing.
void Prepare(const char *text, int mode) {
    SQLParseInfo info;
    std::unique_ptr<SQLVTNode> root(ParseSQLStatement(text, mode, &info));
    const SQLPrepareSteps &steps = SQLCurrentPrepareSteps();
    SQLVTNode *resolved =
        steps.resolveNames(root.get(), &info, 0x201 | (mode & SQL_PARSE_ANSI), nullptr);
    root.release();
    root.reset(resolved);
    info.CheckCompnrRestrictions();
    if (mode & SQL_PARSE_ANSI) info.CheckAnsiCompnrRestrictions();
    steps.checkTree(root.get());
    if (info.statementKind == SQL_KIND_QUERY) {
        std::unique_ptr<SQLRowSource> rs(root->CreateRS());
    } else {
        std::unique_ptr<SQLExecTree> tree(root->CreateExecTree());
    }
}

class SqlParserSweepAlloc : public sqlparse::GrammarTest {};

TEST_F(SqlParserSweepAlloc, EveryAllocationFailingInTurnGivesBackEveryBlock) {
    for (const auto &[text, mode] : sqlsweep::ConstructStatements()) {
        SCOPED_TRACE(text);
        Prepare(text, mode);  // loads what stays for the process (schemas, caches)
        sqlparse::SweepAllocationFailures([&] { Prepare(text, mode); }, 50);
    }
}

}  // namespace
