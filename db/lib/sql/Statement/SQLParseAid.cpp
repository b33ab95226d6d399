#include "db/lib/sql/Statement/SQLParseAid.h"

#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Statement/SQLVTHints.h"
#include "db/lib/sql/VTNode/SQLVTClearUnref.h"
#include "db/lib/sql/VTNode/SQLVTSort.h"
#include "db/lib/sql/VTSC/SQLVTSCConnectives.h"
#include "db/lib/sql/VTSC/SQLVTSCInSet.h"
#include "db/lib/sql/VTSC/SQLVTSCIndexing.h"
#include "db/lib/sql/VTSC/SQLVTSCIsNull.h"
#include "db/lib/sql/VTSC/SQLVTSCLike.h"
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"
#include "db/lib/sql/VTSC/SQLVTSCSubstr.h"
#include "db/lib/sql/VTSC/SQLVTSCSubstrOrIndexing.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

namespace {

// Parse flag: top query statements with the clear/unref node.
constexpr int kParseClearUnref = 0x04;

// The one value of an implicit constructor, which is deleted; any other kind raises `sqlState`
// with `text` at the constructor's line (the constructor deleted too).
SQLVTSCValueExpr *TakeSingleValue(SQLVTSCRowValueConstr *operand, const char *sqlState,
                                  const char *text) {
    std::unique_ptr<SQLVTSCRowValueConstr> row(operand);
    if (row->GetKind() != SQL_ROW_IMPLICIT || row->Count() != 1)
        throw SQLExSyntaxError(sqlState, text, row->lineNumber);
    row->FirstValue();
    SQLVTSCValueExpr *value = row->CurrentValue();
    row->RemoveCurrentValue();
    return value;
}

// Gives `predicate` the value's line and wraps it in NOT when `notFlag` is 1 (the NOT on the
// same line). Takes the predicate.
SQLVTSCSearchCond *Finish(SQLVTSCSearchCond *predicate, int line, int notFlag) {
    predicate->lineNumber = line;
    if (notFlag != 1) return predicate;
    std::unique_ptr<SQLVTSCSearchCond> guard(predicate);
    SQLVTSCSearchCond *negation = new SQLVTSCNot(predicate);
    guard.release();
    negation->lineNumber = line;
    return negation;
}

// Hands a hint clause to `node`: index hints to its tables, the SQLHints record to the node;
// the clause is deleted.
void ApplyHints(SQLVTNode *node, SQLVTHints *hints) {
    std::unique_ptr<SQLVTHints> clause(hints);
    if (clause->GetIndexHints().Count() > 0) node->SetIndexHintsOnTables(&clause->GetIndexHints());
    delete node->hints;
    node->hints = clause->TakeSQLHints();
}

}  // namespace

SQLVTSCSearchCond *BuildInListPredicate(SQLVTSCRowValueConstr *operand, SQLVTSCRowValueConstr *list,
                                        int notFlag) {
    std::unique_ptr<SQLVTSCRowValueConstr> set(list);
    std::unique_ptr<SQLVTSCValueExpr> value(
        TakeSingleValue(operand, "42I26", "Combined expression in IN predicate"));
    const int line = value->lineNumber;
    SQLVTSCSearchCond *predicate = new SQLVTSCInSet(value.get(), set.get());
    value.release();
    set.release();
    return Finish(predicate, line, notFlag);
}

SQLVTSCSearchCond *BuildLikePredicate(SQLVTSCRowValueConstr *operand, SQLVTSCValueExpr *pattern,
                                      SQLVTSCValueExpr *escape, int notFlag, int mode) {
    std::unique_ptr<SQLVTSCValueExpr> patternGuard(pattern), escapeGuard(escape);
    std::unique_ptr<SQLVTSCValueExpr> value(
        TakeSingleValue(operand, "42I08", "Combined expression in LIKE predicate"));
    const int line = value->lineNumber;
    SQLVTSCSearchCond *predicate =
        new SQLVTSCLike(value.get(), patternGuard.get(), escapeGuard.get(), mode);
    value.release();
    patternGuard.release();
    escapeGuard.release();
    return Finish(predicate, line, notFlag);
}

SQLVTSCSearchCond *BuildIsNullPredicate(SQLVTSCRowValueConstr *operand, int notFlag) {
    std::unique_ptr<SQLVTSCValueExpr> value(
        TakeSingleValue(operand, "42I81", "Row value constructor in IS NULL predicate"));
    const int line = value->lineNumber;
    SQLVTSCSearchCond *predicate = new SQLVTSCIsNull(value.get());
    value.release();
    return Finish(predicate, line, notFlag);
}

SQLVTSCValueExpr *BuildElementAccess(SQLVTSCValueExpr *operand, SQLVTSCValueExpr *first,
                                     SQLVTSCValueExpr *index, SQLVTSCValueExpr *length) {
    std::unique_ptr<SQLVTSCValueExpr> a(operand), b(first), i(index), l(length);
    const int line = a->lineNumber;
    SQLVTSCValueExpr *result;
    if (i != nullptr) {
        std::unique_ptr<SQLVTSCValueExpr> element(new SQLVTSCIndexing(a.get(), i.get()));
        a.release();
        i.release();
        element->lineNumber = line;
        result = new SQLVTSCSubstr(element.get(), b.get(), l.get());
        element.release();
    } else if (l != nullptr) {
        result = new SQLVTSCSubstr(a.get(), b.get(), l.get());
        a.release();
    } else {
        result = new SQLVTSCSubstrOrIndexing(a.get(), b.get());
        a.release();
    }
    b.release();
    l.release();
    result->lineNumber = line;
    return result;
}

SQLVTNode *BuildQueryStatement(SQLVTNode *query, SQLVTSortSpecList *sortSpecs, int prepared,
                               SQLVTHints *hints, int parseFlags) {
    std::unique_ptr<SQLVTNode> node(query);
    std::unique_ptr<SQLVTSortSpecList> sortGuard(sortSpecs);
    std::unique_ptr<SQLVTHints> hintGuard(hints);
    const int line = query->lineNumber;
    if (sortGuard != nullptr) {
        auto *sort = new SQLVTSort(node.get(), sortGuard.get());
        sort->lineNumber = line;
        node.release();
        sortGuard.release();
        node.reset(sort);
    }
    if (prepared) throw SQLExUnsupported("AS PREPARED SET");
    if (parseFlags & kParseClearUnref) {
        auto *top = new SQLVTClearUnref(node.get());
        top->lineNumber = line;
        node.release();
        node.reset(top);
    }
    if (hintGuard != nullptr) ApplyHints(node.get(), hintGuard.release());
    return node.release();
}
