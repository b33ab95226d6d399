/*
 * Compares two rows member by member, from name resolution through the checks to the runtime
 * condition. MapColumnNamesToIds settles the rows and cuts them to one length, CheckArrays and
 * CheckTypes then walk them in step, and CreateRSSC builds runtime comparisons from the members
 * that CheckTypes may have replaced by casts. The walks use the cursor kept inside each row, so
 * nothing called during a walk may restart it on the same row.
 */
#include "db/lib/sql/VTSC/SQLVTSCComparison.h"

#include <new>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"

SQLVTSCComparison::~SQLVTSCComparison() {
    delete left_;
    delete right_;
}

const char *SQLVTSCComparison::OperatorText(int oper) {
    // The order must follow the codes of SQLVTSCComparisonOperator, since the code is the index: 6
    // gives "#<". A further operator also needs the bound below raised.
    static const char *const kTexts[] = {"=", "<>", "<", ">", "<=", ">=", "#<", "#>", "#<=", "#>="};
    if (oper < 0 || oper > 9) return nullptr;
    return kTexts[oper];
}

SQLRSSCSearchCond *SQLVTSCComparison::CreateRuntimeComparison(SQLVTSCRowValueConstr *left,
                                                              int leftFrom, int code,
                                                              SQLVTSCRowValueConstr *right,
                                                              int rightFrom, int count) {
    pSQLRSSCValueExprList *leftList = left->CreateRSSCList(leftFrom, count);
    pSQLRSSCValueExprList *rightList = nullptr;
    // Until the comparison exists, both lists belong to this function. If building the right list
    // throws, rightList is still null and only the left members have been built.
    try {
        rightList = right->CreateRSSCList(rightFrom, count);
        return new SQLRSSCComparison(leftList, code, rightList);
    } catch (...) {
        SQLRSSCDeleteList(leftList);
        SQLRSSCDeleteList(rightList);
        throw;
    }
}

SQLRSSCSearchCond *SQLVTSCComparison::CreateRSSC() {
    // Rows are of equal length only after name resolution; taking the smaller count keeps every
    // position valid in both rows.
    const int pairs = left_->Count() < right_->Count() ? left_->Count() : right_->Count();
    if (oper_ < SQL_COMP_EACH_LESS)
        return CreateRuntimeComparison(left_, 0, oper_, right_, 0, pairs);
    // From here the operator is element-wise: {a, b} #< {x, y} has code 6, which becomes 2, and
    // gives a < x joined with b < y. With no pairs the result stays null.
    const int code = RuntimeOperator(oper_);
    SQLRSSCSearchCond *result = nullptr;
    try {
        for (int position = 0; position < pairs; ++position) {
            SQLRSSCSearchCond *pair =
                CreateRuntimeComparison(left_, position, code, right_, position, 1);
            SQLRSSCSearchCond *sofar = result;
            // The condition built so far is handed over to RuntimeAnd, so result is cleared first;
            // otherwise the catch block would delete it a second time if the call throws. In the
            // first round sofar is null.
            result = nullptr;
            result = RuntimeAnd(sofar, pair);
        }
    } catch (...) {
        delete result;
        throw;
    }
    return result;
}

void SQLVTSCComparison::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "Comparison(";
    trace.EndLine();
    trace.Indent();
    left_->Print();
    trace.EndLine();
    trace << OperatorText(oper_);
    trace.EndLine();
    right_->Print();
    trace.EndLine();
    trace.Unindent();
    trace << ")";
    trace.EndLine();
}

void SQLVTSCComparison::MapColumnIds(int level, SQLColumnIdMappingList *shifts) {
    left_->MapColumnIds(level, shifts);
    right_->MapColumnIds(level, shifts);
}

void SQLVTSCComparison::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                            SQLWhereUsedFunc whereUsed) {
    left_ = left_->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed);
    right_ = right_->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed);
    // Counted only now, because resolution may have put a row of another length in place of either
    // side.
    const int shorter = left_->Count() < right_->Count() ? left_->Count() : right_->Count();
    // A cut value may hold a subquery: its tables leave the parse info's list with it.
    SQLParseInfo::CutScope cut(parseInfo);
    left_->TruncateValues(shorter);
    right_->TruncateValues(shorter);
}

void SQLVTSCComparison::CheckArrays() {
    for (int more = left_->FirstValue() && right_->FirstValue(); more;
         more = left_->NextValue() && right_->NextValue()) {
        SQLVTSCValueExpr *left = left_->CurrentValue();
        SQLVTSCValueExpr *right = right_->CurrentValue();
        left->CheckArrays();
        right->CheckArrays();
        const int leftDepth = left->GetDepth(), rightDepth = right->GetDepth();
        // Equality accepts arrays as long as the depths match, while ordering needs single values:
        // depths 3 and 3 pass for "=" but fail for "<" with 42I49.
        if (oper_ == SQL_COMP_EQUAL || oper_ == SQL_COMP_NOT_EQUAL) {
            if (leftDepth != rightDepth)
                throw SQLExSyntaxError("42I48",
                                       "Cannot compare array values with non-array values or "
                                       "array values of different depth",
                                       lineNumber);
        } else if (leftDepth != 1 || rightDepth != 1) {
            throw SQLExSyntaxError("42I49", "Array values can only be compared for equality",
                                   lineNumber);
        }
    }
}

void SQLVTSCComparison::CheckTypes() {
    for (int more = left_->FirstValue() && right_->FirstValue(); more;
         more = left_->NextValue() && right_->NextValue()) {
        SQLVTSCValueExpr *left = left_->CurrentValue();
        SQLVTSCValueExpr *right = right_->CurrentValue();
        // Members check themselves first, so that errors inside an operand are reported before a
        // mismatch between the two operands.
        left->CheckTypes();
        right->CheckTypes();
        int32_t type = 0;
        if (!ResolveComparisonType(left->GetTypes(), right->GetTypes(), &type)) {
            String text("Incompatible types for comparison operator '");
            text += OperatorText(oper_);
            text += "'";
            throw SQLExSyntaxError("42T01", text, lineNumber);
        }
        // Cast may return another node, so its result is stored back at the row's cursor before
        // the walk moves on. A column reference that already fits returns itself, and the same
        // pointer is put back. Pairs before a failing one stay cast.
        left_->SetCurrentValue(left->Cast(type, 1));
        right_->SetCurrentValue(right->Cast(type, 1));
    }
}
