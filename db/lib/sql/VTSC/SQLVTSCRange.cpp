/*
 * Checks range predicates over three rows and turns them into runtime conditions. Name resolution
 * comes first and may replace whole rows; CheckTypes then casts the members in place, and
 * CreateRSSC builds from those cast members. BETWEEN and INRANGE share everything up to that last
 * step, where one compares rows as wholes and the other position by position. Rows may differ in
 * length, so both builders cut each bound to the operand's length.
 */
#include "db/lib/sql/VTSC/SQLVTSCRange.h"

#include <new>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/VTSC/SQLVTSCComparison.h"
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"

namespace {

int Min(int a, int b) {
    return a < b ? a : b;
}

// A runtime BETWEEN over `count` members of the three rows from `from`.
SQLRSSCSearchCond *RuntimeBetween(SQLVTSCRowValueConstr *operand, SQLVTSCRowValueConstr *lower,
                                  SQLVTSCRowValueConstr *upper, int from, int count) {
    // Starting from null lets the handler go over all three lists whichever call threw.
    pSQLRSSCValueExprList *lists[3] = {nullptr, nullptr, nullptr};
    try {
        lists[0] = operand->CreateRSSCList(from, count);
        lists[1] = lower->CreateRSSCList(from, count);
        lists[2] = upper->CreateRSSCList(from, count);
        return new SQLRSSCBetween(lists[0], lists[1], lists[2]);
    } catch (...) {
        for (pSQLRSSCValueExprList *list : lists) SQLRSSCDeleteList(list);
        throw;
    }
}

}  // namespace

SQLVTSCRange::~SQLVTSCRange() {
    delete operand_;
    delete lower_;
    delete upper_;
}

void SQLVTSCRange::Print() {
    PrintOpen(IsInRange() ? "InRange" : "Between");
    PrintLabel("expr");
    operand_->Print();
    PrintLabel("lower");
    lower_->Print();
    PrintLabel("upper");
    upper_->Print();
    PrintClose();
}

void SQLVTSCRange::MapColumnIds(int, SQLColumnIdMappingList *) {
    SQL_INTERNAL_ERROR("SQLVTSCRange::MapColumnIds() called");
}

void SQLVTSCRange::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                       SQLWhereUsedFunc whereUsed) {
    // A row may come back as another object, such as the row made from a combined column's parts,
    // so each field takes the result.
    operand_ = operand_->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed);
    lower_ = lower_->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed);
    upper_ = upper_->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed);
}

void SQLVTSCRange::CheckArrays() {
    SQLVTSCRowValueConstr *rows[3] = {operand_, lower_, upper_};
    for (SQLVTSCRowValueConstr *row : rows) {
        for (int more = row->FirstValue(); more; more = row->NextValue()) {
            SQLVTSCValueExpr *member = row->CurrentValue();
            member->CheckArrays();
            if (member->GetDepth() != 1)
                throw SQLExSyntaxError("42I49", "Array values can only be compared for equality",
                                       lineNumber);
        }
    }
}

void SQLVTSCRange::CheckTypes() {
    int moreOperand = operand_->FirstValue();
    int moreLower = lower_->FirstValue();
    int moreUpper = upper_->FirstValue();
    // With an operand {a, b}, lower {1, 5, 7} and upper {2}, the first pass checks a against 1 and
    // 2, the second checks b against 5 alone, and 7 is not reached. CreateRSSC leaves 7 out as
    // well.
    while (moreOperand && (moreLower || moreUpper)) {
        SQLVTSCValueExpr *value = operand_->CurrentValue();
        value->CheckTypes();
        SQLTypeSet types = value->GetTypes();
        SQLVTSCValueExpr *low = moreLower ? lower_->CurrentValue() : nullptr;
        SQLVTSCValueExpr *high = moreUpper ? upper_->CurrentValue() : nullptr;
        SQLTypeSet lowTypes(0), highTypes(0);
        if (low != nullptr) {
            low->CheckTypes();
            lowTypes = low->GetTypes();
        }
        if (high != nullptr) {
            high->CheckTypes();
            highTypes = high->GetTypes();
        }
        // The loop condition guarantees at least one bound here, so a missing one simply leaves
        // the choice to the other.
        SQLTypeSet bounds = low == nullptr    ? highTypes
                            : high == nullptr ? lowTypes
                                              : MergeTypes(lowTypes, highTypes);
        int32_t type = 0;
        if (!ResolveComparisonType(types, bounds, &type)) {
            if (IsInRange())
                throw SQLExSyntaxError("42T23", "Incompatible types for INRANGE operator",
                                       lineNumber);
            throw SQLExSyntaxError("42T02", "Incompatible types for BETWEEN operator", lineNumber);
        }
        // Cast may return a new node, so it is stored at the cursor before the rows advance.
        // Conversion is allowed, which lets an INTEGER parameter stay as it is when the common
        // type is REAL.
        operand_->SetCurrentValue(value->Cast(type, 1));
        if (low != nullptr) lower_->SetCurrentValue(low->Cast(type, 1));
        if (high != nullptr) upper_->SetCurrentValue(high->Cast(type, 1));
        moreOperand = operand_->NextValue();
        if (moreLower) moreLower = lower_->NextValue();
        if (moreUpper) moreUpper = upper_->NextValue();
    }
}

// Only constants count, and a parameter is one, so two references to the same parameter make one
// bound. A position past the end of either row gives 0.
int SQLVTSCRange::SameBoundAt(int position) {
    SQLVTSCValueExpr *low = lower_->ValueAt(position);
    SQLVTSCValueExpr *high = upper_->ValueAt(position);
    if (low == nullptr || high == nullptr || !low->IsConstant()) return 0;
    return ExprEqual(low, high);
}

// ---- BETWEEN ----

SQLRSSCSearchCond *SQLVTSCBetween::CreateRSSC() {
    // Take {a, b, c} BETWEEN {1, 5, 2} AND {1, 9}. Position 0 has one bound, so k is 1 and the
    // prefix is a = 1. That leaves nl 2 and nh 1, so the rest is {b} <= {9} and {b, c} >= {5, 2}.
    const int operandCount = operand_->Count();
    int nl = Min(operandCount, lower_->Count());
    int nh = Min(operandCount, upper_->Count());
    // The run must stop at the first differing position. Between {1, 5} and {3, 5} the row {2, 7}
    // qualifies, so the equal second bounds must not become b = 5.
    int k = 0;
    while (k < Min(nl, nh) && SameBoundAt(k)) ++k;

    SQLRSSCSearchCond *prefix = nullptr;
    SQLRSSCSearchCond *rest = nullptr;
    try {
        if (k >= 1)
            prefix = SQLVTSCComparison::CreateRuntimeComparison(operand_, 0, SQL_COMP_EQUAL, lower_,
                                                                0, k);
        nl -= k;
        nh -= k;
        // When the prefix used up both bounds, nl and nh are 0 and the branch below creates no
        // comparison, leaving the prefix as the result.
        if (nl > 0 && nl == nh) {
            rest = RuntimeBetween(operand_, lower_, upper_, k, nl);
        } else {
            SQLRSSCSearchCond *low = nullptr;
            SQLRSSCSearchCond *high = nullptr;
            try {
                if (nl > 0)
                    low = SQLVTSCComparison::CreateRuntimeComparison(
                        operand_, k, SQL_COMP_GREATER_OR_EQUAL, lower_, k, nl);
                if (nh > 0)
                    high = SQLVTSCComparison::CreateRuntimeComparison(
                        operand_, k, SQL_COMP_LESS_OR_EQUAL, upper_, k, nh);
            } catch (...) {
                // Only low can exist here, because high is the last one created.
                delete low;
                throw;
            }
            rest = RuntimeAnd(high, low);
        }
    } catch (...) {
        delete prefix;
        throw;
    }
    return RuntimeAnd(rest, prefix);
}

// ---- INRANGE ----

SQLRSSCSearchCond *SQLVTSCInRange::CreateRSSC() {
    // Take {a, b, c} INRANGE {1, 5, 2} AND {1, 9}. The first loop yields a = 1 and b BETWEEN 5 AND
    // 9 and stops at position 2, where the upper row ends; the lower row then adds c >= 2.
    const int operandCount = operand_->Count();
    const int lowerCount = lower_->Count();
    const int upperCount = upper_->Count();
    pSQLRSSCSearchCondList *list = new pSQLRSSCSearchCondList();
    // A condition that could not be appended is not in the list, so the handler below would miss
    // it; it is deleted here.
    auto append = [list](SQLRSSCSearchCond *condition) {
        try {
            list->Append(condition);
        } catch (...) {
            delete condition;
            throw;
        }
    };
    try {
        int position = 0;
        for (; position < Min(operandCount, Min(lowerCount, upperCount)); ++position) {
            if (SameBoundAt(position))
                append(SQLVTSCComparison::CreateRuntimeComparison(
                    operand_, position, SQL_COMP_EQUAL, lower_, position, 1));
            else
                append(RuntimeBetween(operand_, lower_, upper_, position, 1));
        }
        // At most one bound goes on past the shared positions unless the operand ended first, and
        // in that case the inner loops add nothing.
        if (position < lowerCount) {
            for (; position < Min(operandCount, lowerCount); ++position)
                append(SQLVTSCComparison::CreateRuntimeComparison(
                    operand_, position, SQL_COMP_GREATER_OR_EQUAL, lower_, position, 1));
        } else if (position < upperCount) {
            for (; position < Min(operandCount, upperCount); ++position)
                append(SQLVTSCComparison::CreateRuntimeComparison(
                    operand_, position, SQL_COMP_LESS_OR_EQUAL, upper_, position, 1));
        }
        if (list->Count() == 1) {
            list->First();
            SQLRSSCSearchCond *only = *list->Current();
            // Deleting the list frees the container alone, so the condition taken from it stays
            // valid for the caller.
            delete list;
            return only;
        }
        return new SQLRSSCAnd(list);
    } catch (...) {
        for (int more = list->First(); more; more = list->Next()) delete *list->Current();
        delete list;
        throw;
    }
}
