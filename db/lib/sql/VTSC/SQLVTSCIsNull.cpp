/*
 * Tests one expression for null. With no second operand to compare against, CheckTypes must settle
 * on a type from the operand alone. The operand is owned and is replaced during name resolution
 * and casting.
 */
#include "db/lib/sql/VTSC/SQLVTSCIsNull.h"

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

SQLVTSCIsNull::~SQLVTSCIsNull() {
    delete operand_;
}

SQLRSSCSearchCond *SQLVTSCIsNull::CreateRSSC() {
    SQLRSSCValueExpr *operand = operand_->CreateRSSC();
    try {
        return new SQLRSSCIsNull(operand);
    } catch (...) {
        delete operand;
        throw;
    }
}

void SQLVTSCIsNull::Print() {
    PrintOpen("IsNull");
    operand_->Print();
    PrintClose();
}

void SQLVTSCIsNull::MapColumnIds(int, SQLColumnIdMappingList *) {
    SQL_INTERNAL_ERROR("SQLVTSCIsNull::MapColumnIds() called");
}

void SQLVTSCIsNull::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                        SQLWhereUsedFunc whereUsed) {
    // Combined columns are let through here so that the next step can unwrap a single part or
    // raise 42I81.
    operand_ = operand_->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed, 0);
    operand_ =
        SQLVTSCSingleComponent(operand_, "42I81", "Row value constructor in IS NULL predicate");
}

void SQLVTSCIsNull::CheckArrays() {
    operand_->CheckArrays();
}

void SQLVTSCIsNull::CheckTypes() {
    operand_->CheckTypes();
    SQLTypeSet types = operand_->GetTypes();
    // Narrows sets that offer several readings: the literal 5 offers INTEGER, DATE, TIMESTAMP and
    // both intervals, and the preference for numbers leaves INTEGER.
    types.PreferNumeric();
    int32_t type = 0;
    if (!types.SingleTypeWithPromotion(type))
        throw SQLExSyntaxError("42T26", "Value expression in IS NULL predicate has ambiguous type",
                               operand_->lineNumber);
    operand_ = operand_->Cast(type, 1);
}
