// The column-usage pass of the optimiser (Simplify): every row source receives the usage of its
// output columns by the row sources above it and hands the usage of its inputs' columns down.
// SQLSimplifyTreeVisitor records which columns an expression reads, with the data languages of a
// multi-language value it needs and whether it reads the value's language indicator.
//
// The trace helpers write the lines of trace class 0x1000 ("[<id>]<class>: SQLRSSimplifyInfo
// (<address>|NULL) (in)" and the usage dump; the same with "(out)" after the handling).
#pragma once

#include <cstdint>

#include "db/lib/sql/Common/SQLVisitor.h"
#include "db/lib/sql/include/ColumnUsageInfo.h"

class SQLRowSource;
class SQLRSSCValueExpr;
class SQLRSSimplifyInfo;

// Records column usages into a ColumnUsageInfo (borrowed for the visitor's life).
class SQLSimplifyTreeVisitor : public SQLVisitor {
  public:
    // Records into `usage` with the data-language mask `mask`; `level` is added to a column
    // reference's level (0: the references of the row being analysed have level 0).
    SQLSimplifyTreeVisitor(ColumnUsageInfo *usage, uint64_t mask, int level = 0)
        : usage_(usage), mask_(mask), level_(level) {}

    // The arguments of the multi-language functions are recorded by the functions themselves;
    // scalar subqueries are simplified on their own, not descended into.
    int DescendIntoMLFunction() override { return 0; }
    int SkipScalarSubquery() override { return 1; }

    // A reference to the analysed row: (column, mask, flag 0).
    void VisitColumnRef(SQLRSSCColumnRef *expression) override;
    // A column reference argument of the analysed row: (column, mask AND the function's language
    // bit, flag 0; flag 1 for MLLangOf).
    void VisitMLOneLang(SQLRSSCMLOneLang *expression) override;
    void VisitMLLangOf(SQLRSSCMLLangOf *expression) override;
    void VisitMLCheckInLang(SQLRSSCMLCheckInLang *expression) override;
    // The subquery's tree is simplified with no usage; nothing is recorded.
    void VisitScalarSubquery(SQLRSSCScalarSubquery *expression) override;
    void VisitExists(SQLRSSCExists *condition) override;
    void VisitInSubquery(SQLRSSCInSubquery *condition) override;

  private:
    void RecordArgument(SQLRSSCValueExpr *argument, int language, int flag);

    ColumnUsageInfo *usage_;
    uint64_t mask_;
    int32_t level_;
};

// Records (column, mask, flag) into `usage`: merged with an entry already there (masks ORed, the
// flag 1 when either is), else inserted. std::bad_alloc leaves the usage as it was.
void SQLRecordColumnUsage(ColumnUsageInfo *usage, int column, uint64_t mask, int flag);

// The trace lines of a row source's Simplify under class 0x1000; nothing with the class off.
// `text` is the class name written before ": SQLRSSimplifyInfo (".
void SQLSimplifyTraceIn(const SQLRowSource *rowSource, const char *text, SQLRSSimplifyInfo *usage);
void SQLSimplifyTraceOut(const SQLRowSource *rowSource, const char *text, SQLRSSimplifyInfo *usage);
// The same line for a part of the usage handed to an input, ending "(<part>)" ("left", "right"),
// or the one line of a row source that only reports the usage ("in-out").
void SQLSimplifyTracePart(const SQLRowSource *rowSource, const char *text, SQLRSSimplifyInfo *usage,
                          const char *part);
// The dump of a usage: "SQLRSSimplifyInfo:" and one level deeper "ColumnUsageInfo: " with
// "<id>:[<languages>][:langInd]" per entry, separated by ",".
void SQLSimplifyDump(SQLRSSimplifyInfo *usage);
