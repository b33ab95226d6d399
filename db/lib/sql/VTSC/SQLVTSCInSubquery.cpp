/*
 * Compares one operand with the single column of a subquery. Name resolution establishes that the
 * operand is a single expression and the query has exactly one column; CheckArrays and CheckTypes
 * rely on this when they read column descriptor 0. Both children are owned here, and either may be
 * replaced while names are resolved.
 */
#include "db/lib/sql/VTSC/SQLVTSCInSubquery.h"

#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCValueExpr.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"
#include "db/lib/sql/VTSC/SQLVTSCSubqueryNames.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

SQLVTSCInSubquery::~SQLVTSCInSubquery() {
    delete operand_;
    delete subquery_;
}

SQLRSSCSearchCond *SQLVTSCInSubquery::CreateRSSC() {
    std::unique_ptr<SQLRSSCValueExpr> value(operand_->CreateRSSC());
    std::unique_ptr<SQLRowSource> rs(subquery_->CreateRS());
    // The smart pointers keep ownership until the constructor has returned; releasing them earlier
    // would leak both parts if the allocation threw.
    SQLRSSCSearchCond *predicate = new SQLRSSCInSubquery(value.get(), rs.get());
    value.release();
    rs.release();
    return predicate;
}

void SQLVTSCInSubquery::Print() {
    PrintOpen("InSubquery");
    PrintLabel("expr");
    operand_->Print();
    PrintLabel("subquery");
    subquery_->Print();
    PrintClose();
}

void SQLVTSCInSubquery::MapColumnIds(int, SQLColumnIdMappingList *) {
    SQL_INTERNAL_ERROR("SQLVTSCInSubquery::MapColumnIds() called");
}

void SQLVTSCInSubquery::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                            SQLWhereUsedFunc whereUsed) {
    // Tested before anything is resolved, so both children are still untouched when this is
    // thrown.
    if (flags & kSQLVTMapInSetFunction)
        throw SQLExSyntaxError("42I90", "Subquery used in set function specification",
                               subquery_->lineNumber);
    operand_ = operand_->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed, 0);
    subquery_ = SQLVTSCResolveSubquery(subquery_, scope, parseInfo, flags, whereUsed);
    operand_ = SQLVTSCSingleComponent(operand_, "42I26", "Combined expression in IN predicate");
    // Counted on the resolved query, since resolution may have returned another node.
    if (subquery_->GetNumCols() != 1)
        throw SQLExSyntaxError(
            "42I25", "Select clause of subquery in IN predicate contains more than 1 item",
            subquery_->lineNumber);
}

void SQLVTSCInSubquery::CheckArrays() {
    operand_->CheckArrays();
    subquery_->CheckArrays();
    if (operand_->GetDepth() != subquery_->GetColumnDescriptor(0)->GetDepth())
        throw SQLExSyntaxError("42I48",
                               "Cannot compare array values with non-array values or array values "
                               "of different depth",
                               lineNumber);
}

void SQLVTSCInSubquery::CheckTypes() {
    operand_->CheckTypes();
    // DeriveTypes has to run before the column's type is read below.
    subquery_->DeriveTypes();
    int32_t type = 0;
    if (!ResolveComparisonType(operand_->GetTypes(),
                               SQLTypeSet(subquery_->GetColumnDescriptor(0)->GetType()), &type))
        throw SQLExSyntaxError("42T04", "Incompatible types for IN operator", lineNumber);
    // Only the operand is adapted. If the common type is DATE, an integer literal operand becomes
    // a SQLVTSCReinterpretCast that owns the literal, hence the assignment.
    operand_ = operand_->Cast(type, 1);
}
