// The analysis of a statement as a statement's preparation runs it, for the tests of FROM lists,
// joins and references: each step's printed tree with what varies between runs masked, the parse
// info's tables and the result columns, or the error of the step that failed.
#pragma once

#include <memory>
#include <regex>
#include <string>
#include <vector>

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

namespace sqlanalysis {

// What `Analyse` gave: the error state and message, or every step's printed tree.
struct Outcome : sqlparse::Outcome {
    std::string parsed;                // the tree after parse
    std::string resolved;              // the tree after name resolution
    std::string rowSources;            // the row-source dump
    std::vector<std::string> tables;   // the parse info's tables after resolution
    std::vector<std::string> columns;  // the names of the result columns after the check
    std::string pairs;  // the "ColumnId: <n>" texts of the resolved tree's company-number joins
    std::string simplified;  // with `simplify`: the trace of the row sources' Simplify (0x1000)
};

// A printed tree without what varies between runs or is the same for every sample table: table
// ids and row-source serial numbers masked, schema and column-descriptor lines left out.
inline std::string Plain(const std::string &printed) {
    std::string text = sqlparse::WithoutSchemaLines(sqlparse::MaskIds(printed));
    text = std::regex_replace(text, std::regex("\\[[0-9]+\\]"), "[#]");
    text = std::regex_replace(text, std::regex(" *Column Descriptors: *\\n"), "");
    return std::regex_replace(text, std::regex(" *Schema: Schema\\(\\n *\\)\\n"), "");
}

// Prepares `text` under the parse mode `mode` as a statement does (parse, name resolution with
// the statement's flags, the parse info's company-number checks, the check pass), builds its
// row sources and runs the column-descriptor pass of an execution tree over them. `resolveFlags`
// adds name-resolution flags of other parse modes (0x100: a missing rcd_utc reads as 0);
// `simplify` then runs the column-usage pass over the row sources and keeps its trace, usage
// addresses masked as "@". A failing step's error is caught into the outcome.
inline Outcome Analyse(const std::string &text, int mode = 0, SQLWhereUsedFunc whereUsed = nullptr,
                       int resolveFlags = 0, bool simplify = false) {
    SQLParseInfo info;
    Outcome o;
    sqlparse::Catching(o, [&] {
        std::unique_ptr<SQLVTNode> root(ParseSQLStatement(text.c_str(), mode, &info));
        o.parsed = Plain(sqlparse::Printed(*root));
        const SQLPrepareSteps &steps = SQLCurrentPrepareSteps();
        const int flags = 0x1 | 0x200 | (mode & SQL_PARSE_ANSI) | resolveFlags;
        SQLVTNode *resolved = steps.resolveNames(root.get(), &info, flags, whereUsed);
        root.release();
        root.reset(resolved);
        info.CheckCompnrRestrictions();
        if (mode & SQL_PARSE_ANSI) info.CheckAnsiCompnrRestrictions();
        for (int more = info.GetTables().First(); more; more = info.GetTables().Next())
            o.tables.push_back((*info.GetTables().Current())->GetCorrelationName());
        const std::string printed = sqlparse::Printed(*root);
        static const std::regex pair("ColumnId: [0-9]+");
        for (std::sregex_iterator i(printed.begin(), printed.end(), pair), end; i != end; ++i)
            o.pairs += (o.pairs.empty() ? "" : " ") + i->str();
        o.resolved = Plain(printed);
        steps.checkTree(root.get());
        for (int i = 0; i < root->GetNumCols(); ++i)
            o.columns.push_back(root->GetColumnDescriptor(i)->GetName());
        std::unique_ptr<SQLRowSource> rs(root->CreateRS());
        SQLRSLookupColDescsVisitor lookup;
        rs->Accept(&lookup);
        o.rowSources = Plain(sqlparse::Printed(*rs));
        if (simplify) {
            zdbtest::SqlTraceCapture trace("10000");
            SQLRowSource *simplified = rs->Simplify(nullptr);
            rs.release();
            rs.reset(simplified);
            o.simplified = std::regex_replace(Plain(trace.Text()),
                                              std::regex("\\((0x)?[0-9a-fA-F]{8,16}\\)"), "(@)");
        }
    });
    return o;
}

// The part of a printed tree from the first line holding `from` on, or "<no `from`>".
inline std::string From(const std::string &printed, const std::string &from) {
    const size_t at = printed.find(from);
    if (at == std::string::npos) return "<no " + from + ">";
    return printed.substr(printed.rfind('\n', at) + 1);
}

// The where-used handler of the tests: each name the analysis reports, with its kind, as one line
// "name kind" of UsedNames(), in the order reported.
inline std::vector<std::string> &UsedNames() {
    static std::vector<std::string> used;
    return used;
}
inline int RecordUse(const char *name, int kind) {
    UsedNames().push_back(std::string(name) + " " + std::to_string(kind));
    return 0;
}

}  // namespace sqlanalysis
