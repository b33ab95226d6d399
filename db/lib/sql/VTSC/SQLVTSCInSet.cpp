/*
 * Resolves, checks and casts the two sides of x IN (list) and builds the runtime condition from
 * them. Name resolution and CheckTypes store back the node each call returns, because it may
 * differ from the one called. The loops over the values share one cursor kept inside set_, so they
 * must not be nested on the same set.
 */
#include "db/lib/sql/VTSC/SQLVTSCInSet.h"

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

SQLVTSCInSet::~SQLVTSCInSet() {
    delete operand_;
    delete set_;
}

SQLRSSCSearchCond *SQLVTSCInSet::CreateRSSC() {
    SQLRSSCValueExpr *operand = operand_->CreateRSSC();
    pSQLRSSCValueExprList *values = nullptr;
    try {
        values = set_->CreateRSSCList();
        return new SQLRSSCInSet(operand, values);
    } catch (...) {
        // Reached when building the values or the condition itself fails; in the first case values
        // is still null.
        delete operand;
        SQLRSSCDeleteList(values);
        throw;
    }
}

void SQLVTSCInSet::Print() {
    PrintOpen("InSet");
    PrintLabel("expr");
    operand_->Print();
    PrintLabel("set");
    set_->Print();
    PrintClose();
}

void SQLVTSCInSet::MapColumnIds(int, SQLColumnIdMappingList *) {
    SQL_INTERNAL_ERROR("SQLVTSCInSet::MapColumnIds called");
}

void SQLVTSCInSet::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                       SQLWhereUsedFunc whereUsed) {
    // The last argument 0 lets a combined column through, so that the check at the end can unwrap
    // it or raise 42I26; the list values pass 1.
    operand_ = operand_->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed, 0);
    for (int more = set_->FirstValue(); more; more = set_->NextValue())
        set_->SetCurrentValue(
            set_->CurrentValue()->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed, 1));
    operand_ = SQLVTSCSingleComponent(operand_, "42I26", "Combined expression in IN predicate");
}

void SQLVTSCInSet::CheckArrays() {
    operand_->CheckArrays();
    for (int more = set_->FirstValue(); more; more = set_->NextValue())
        set_->CurrentValue()->CheckArrays();
    const int depth = operand_->GetDepth();
    for (int more = set_->FirstValue(); more; more = set_->NextValue())
        if (set_->CurrentValue()->GetDepth() != depth)
            throw SQLExSyntaxError("42I48",
                                   "Cannot compare array values with non-array values or array "
                                   "values of different depth",
                                   lineNumber);
}

void SQLVTSCInSet::CheckTypes() {
    operand_->CheckTypes();
    for (int more = set_->FirstValue(); more; more = set_->NextValue())
        set_->CurrentValue()->CheckTypes();
    const SQLTypeSet operandTypes = operand_->GetTypes();
    SQLTypeSet valueTypes(SQLTypeSet::kAll);
    for (int more = set_->FirstValue(); more; more = set_->NextValue()) {
        const SQLTypeSet memberTypes = set_->CurrentValue()->GetTypes();
        valueTypes = MergeTypes(valueTypes, memberTypes);
        // Each value is tested alone here and the merged types after the loop, because two values
        // can each fit the operand but not each other: an integer literal shares a type with a
        // days interval and with a seconds interval, which share none.
        if (MergeTypes(memberTypes, operandTypes).IsEmpty())
            throw SQLExSyntaxError("42T03", "Incompatible types for IN operator", lineNumber);
    }
    int32_t type = 0;
    if (!ResolveComparisonType(operandTypes, valueTypes, &type))
        throw SQLExSyntaxError("42T03", "Incompatible types for IN operator", lineNumber);
    // Cast may return a new node, for example a reinterpretation around an integer literal cast to
    // DATE, so the result must replace the old pointer.
    operand_ = operand_->Cast(type, 1);
    for (int more = set_->FirstValue(); more; more = set_->NextValue())
        set_->SetCurrentValue(set_->CurrentValue()->Cast(type, 1));
}
