// What the optimiser reads off a join's conditions: their conjuncts, and the pairs of columns
// that an equality among them compares (the join's hash keys, the order of a tree of joins).
#pragma once

#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"

// A plain column reference of the current level: its column, else -1.
inline int SQLPlainColumn(SQLRSSCValueExpr *e) {
    if (!e->IsColumnRef()) return -1;
    auto *ref = static_cast<SQLRSSCColumnRef *>(e);
    return ref->GetLevel() == 0 ? ref->GetColumn() : -1;
}

// Calls `visit(c)` for every conjunct c of `condition` (the operands of nested ANDs, in order);
// the conditions stay where they are.
template <typename Visit>
void SQLEachConjunct(SQLRSSCSearchCond *condition, const Visit &visit) {
    if (auto *conjunction = dynamic_cast<SQLRSSCAnd *>(condition)) {
        pSQLRSSCSearchCondList *operands = conjunction->GetOperands();
        for (int more = operands->First(); more; more = operands->Next())
            SQLEachConjunct(*operands->Current(), visit);
        return;
    }
    visit(condition);
}

// Calls `pair(a, b)` for the columns of each pair of plain column references that an equality
// among the conjuncts of `condition` compares.
template <typename Pair>
void SQLEqualColumnPairs(SQLRSSCSearchCond *condition, const Pair &pair) {
    SQLEachConjunct(condition, [&](SQLRSSCSearchCond *c) {
        auto *comparison = dynamic_cast<SQLRSSCComparison *>(c);
        if (comparison == nullptr || comparison->GetOperator() != SQL_COMP_EQ) return;
        pSQLRSSCValueExprList *left = comparison->GetLeft(), *right = comparison->GetRight();
        for (int a = left->First(), b = right->First(); a && b;
             a = left->Next(), b = right->Next()) {
            const int x = SQLPlainColumn(*left->Current()), y = SQLPlainColumn(*right->Current());
            if (x >= 0 && y >= 0) pair(x, y);
        }
    });
}
