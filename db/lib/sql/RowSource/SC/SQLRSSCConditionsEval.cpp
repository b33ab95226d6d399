// Evaluation and analysis of the logical connectives and the comparison predicates: binding to
// the operands' stores, three-valued evaluation, estimates, the truth sets with nullified columns,
// and the replacement of outer references by parameters.
#include <cstdint>
#include <initializer_list>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

namespace {

// Each truth value is its own bit, so an int can hold either one truth value or a set of possible
// ones. The loops in TruthSet walk the bits 1, 2 and 4, so these three constants have to be
// exactly those bits.
constexpr int kFalse = SQL_FALSE;
constexpr int kTrue = SQL_TRUE;
constexpr int kUnknown = SQL_UNKNOWN;
// The set for "nothing is known about the outcome": all three truth values remain possible.
constexpr int kAny = kFalse | kTrue | kUnknown;

// Takes single truth values, not sets. False is tested first because it settles an AND even beside
// an unknown: false AND unknown is false, while true AND unknown is unknown.
int KleeneAnd(int a, int b) {
    if (a == kFalse || b == kFalse) return kFalse;
    if (a == kUnknown || b == kUnknown) return kUnknown;
    return kTrue;
}

// Mirror of KleeneAnd: true is tested before unknown, so true OR unknown is true and false OR
// unknown stays unknown.
int KleeneOr(int a, int b) {
    if (a == kTrue || b == kTrue) return kTrue;
    if (a == kUnknown || b == kUnknown) return kUnknown;
    return kFalse;
}

// For one truth value only; unknown passes through unchanged. A set has to go through
// TruthSet::Not, since a combination such as false|unknown would match neither test here and come
// back as it was.
int Negate(int truth) {
    if (truth == kTrue) return kFalse;
    if (truth == kFalse) return kTrue;
    return truth;
}

// Binds every element of the list into `stores` (created at the first call, one entry per
// element).
void BindList(pSQLRSSCValueExprList *list, SQLValueStore ***stores, SQLRSPrepareContext *context) {
    // The trailing () sets the entries to null, and an empty list still gets an array of one. A
    // later Bind reuses the array with the size of the first call, so the list must not grow in
    // between.
    if (*stores == nullptr) *stores = new SQLValueStore *[list->Count() > 0 ? list->Count() : 1]();
    int i = 0;
    // Stores are filled in list order; the evaluation loops rely on this when they step an index
    // alongside the list cursor.
    for (int more = list->First(); more; more = list->Next())
        (*stores)[i++] = (*list->Current())->Bind(context);
}

void ResetList(pSQLRSSCValueExprList *list) {
    for (int more = list->First(); more; more = list->Next()) (*list->Current())->Reset();
}

// Elements are optimised in place: what Optimize returns is not put back into the list, in
// contrast to ReplaceInList.
void OptimizeList(pSQLRSSCValueExprList *list) {
    for (int more = list->First(); more; more = list->Next()) (*list->Current())->Optimize();
}

void ColumnRefsOfList(pSQLRSSCValueExprList *list, int levelOffset, int mode,
                      pSQLRSSCColumnRefList *columnRefs) {
    for (int more = list->First(); more; more = list->Next())
        (*list->Current())->GetColumnRefs(levelOffset, mode, columnRefs);
}

// CRefs2ParameterRefs answers with the expression to use from now on, which may be a different
// object, so it is written back to the current position. Store arrays filled by an earlier Bind
// are not updated here and keep pointing at the stores of the former elements until Bind runs
// again.
void ReplaceInList(pSQLRSSCValueExprList *list, int level, intList *columnIds,
                   List<SQLParameter *> *parameters) {
    for (int more = list->First(); more; more = list->Next())
        list->SetCurrent((*list->Current())->CRefs2ParameterRefs(level, columnIds, parameters));
}

// The row-value walk of the ordering comparisons and the BETWEEN phases: the first pair that is
// not equal decides with `oper`; every pair equal gives `allEqual`.
int OrderRows(pSQLRSSCValueExprList *left, SQLValueStore **leftStores, pSQLRSSCValueExprList *right,
              SQLValueStore **rightStores, int oper, int allEqual) {
    int i = 0;
    int moreRight = right->First();
    // The position of the walk lives in the list itself, so left and right have to be two distinct
    // lists. The walk ends with the shorter one, and both elements are evaluated before their
    // stores are compared.
    for (int more = left->First(); more && moreRight;
         more = left->Next(), moreRight = right->Next(), ++i) {
        (*left->Current())->Evaluate();
        (*right->Current())->Evaluate();
        // Only a certain equality moves on to the next pair; an unknown one stops here and lets
        // `oper` give the answer. For (1, 5) < (1, 7) the first pair is skipped and 5 < 7 gives
        // true. For (1, NULL) < (2, 3) the first pair already gives true and the NULL is not
        // looked at.
        if (SQLValueStore::Compare(*leftStores[i], *rightStores[i], SQL_COMP_EQ) == kTrue) continue;
        return SQLValueStore::Compare(*leftStores[i], *rightStores[i], oper);
    }
    // Also reached when either list is empty, so no pairs count as equal rows.
    return allEqual;
}

// Being noreturn, it lets a switch end in its default branch without a return value; this depends
// on SQL_INTERNAL_ERROR not coming back.
[[noreturn]] void UnexpectedOperator(int oper) {
    SQL_INTERNAL_ERROR("Unexpected operator %d", oper);
}

}  // namespace

// Tries each pairing of a value from the first set with one from the second and collects the
// results. {false, unknown} with {true} gives {false, unknown}. The operands are taken as
// independent, so the set may contain outcomes that related operands cannot produce together, but
// it does not miss one. An empty set on either side gives an empty set.
int TruthSet::And(int first, int second) {
    int set = 0;
    for (int a = 1; a <= 4; a <<= 1)
        for (int b = 1; b <= 4; b <<= 1)
            if ((first & a) && (second & b)) set |= KleeneAnd(a, b);
    return set;
}

// Same pairing as And. If one side is exactly {true} and the other is not empty, the result is
// {true}, whatever the other side holds.
int TruthSet::Or(int first, int second) {
    int set = 0;
    for (int a = 1; a <= 4; a <<= 1)
        for (int b = 1; b <= 4; b <<= 1)
            if ((first & a) && (second & b)) set |= KleeneOr(a, b);
    return set;
}

// Swaps the true and false bits and keeps the unknown bit: {false, unknown} becomes {true,
// unknown}.
int TruthSet::Not(int set) {
    int result = set & kUnknown;
    if (set & kFalse) result |= kTrue;
    if (set & kTrue) result |= kFalse;
    return result;
}

// ---- AND and OR ----

namespace {

void BindConditions(pSQLRSSCSearchCondList *list, SQLRSPrepareContext *context) {
    for (int more = list->First(); more; more = list->Next()) (*list->Current())->Bind(context);
}
void ResetConditions(pSQLRSSCSearchCondList *list) {
    for (int more = list->First(); more; more = list->Next()) (*list->Current())->Reset();
}
void ColumnRefsOfConditions(pSQLRSSCSearchCondList *list, int levelOffset, int mode,
                            pSQLRSSCColumnRefList *columnRefs) {
    for (int more = list->First(); more; more = list->Next())
        (*list->Current())->GetColumnRefs(levelOffset, mode, columnRefs);
}
// Conditions rewrite their own operands and remain the same objects, so nothing is stored back
// into the list as ReplaceInList has to do for value expressions.
void ReplaceInConditions(pSQLRSSCSearchCondList *list, int level, intList *columnIds,
                         List<SQLParameter *> *parameters) {
    for (int more = list->First(); more; more = list->Next())
        (*list->Current())->CRefs2ParameterRefs(level, columnIds, parameters);
}
// The truth sets of the operands combined with `combine`; the empty connective's own answer.
int CombinedSets(pSQLRSSCSearchCondList *list, int level, List<Interval<int>> *nullified,
                 int (*combine)(int, int), int empty) {
    // Zero is the empty set, and combining it with anything gives zero again. The first operand's
    // set is therefore taken as it is, and `combine` starts with the second.
    int set = 0;
    bool first = true;
    for (int more = list->First(); more; more = list->Next()) {
        const int operand = (*list->Current())->RejectsAllOnNullifiedCols(level, nullified);
        set = first ? operand : combine(set, operand);
        first = false;
    }
    return first ? empty : set;
}

}  // namespace

void SQLRSSCAnd::Bind(SQLRSPrepareContext *context) {
    BindConditions(operands_, context);
}

// A false operand ends the walk, and the operands behind it are not evaluated. An unknown is only
// remembered, because a later false still overrides it: unknown AND false is false. Without
// operands the result is true.
int SQLRSSCAnd::Evaluate() {
    int result = kTrue;
    for (int more = operands_->First(); more; more = operands_->Next()) {
        const int r = (*operands_->Current())->Evaluate();
        if (r == kFalse) return kFalse;
        if (r == kUnknown) result = kUnknown;
    }
    return result;
}

void SQLRSSCAnd::Reset() {
    ResetConditions(operands_);
}

void SQLRSSCAnd::GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) {
    ColumnRefsOfConditions(operands_, levelOffset, mode, columnRefs);
}

// Despite its name the result is not yes or no but the set of truth values the condition can take
// once the given columns are NULL. If the true bit is missing, the condition cannot hold for such
// a row. An empty AND answers true, in line with Evaluate.
int SQLRSSCAnd::RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    return CombinedSets(operands_, level, nullifiedColumns, TruthSet::And, kTrue);
}

void SQLRSSCAnd::CRefs2ParameterRefs(int level, intList *columnIds,
                                     List<SQLParameter *> *parameters) {
    ReplaceInConditions(operands_, level, columnIds, parameters);
}

void SQLRSSCOr::Bind(SQLRSPrepareContext *context) {
    BindConditions(operands_, context);
}

// The dual of the AND: the first true ends the walk, an unknown is kept in case a true follows,
// and without operands the result is false.
int SQLRSSCOr::Evaluate() {
    int result = kFalse;
    for (int more = operands_->First(); more; more = operands_->Next()) {
        const int r = (*operands_->Current())->Evaluate();
        if (r == kTrue) return kTrue;
        if (r == kUnknown) result = kUnknown;
    }
    return result;
}

void SQLRSSCOr::Reset() {
    ResetConditions(operands_);
}

void SQLRSSCOr::GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) {
    ColumnRefsOfConditions(operands_, levelOffset, mode, columnRefs);
}

// An empty OR gives {false}, the same answer Evaluate gives.
int SQLRSSCOr::RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    return CombinedSets(operands_, level, nullifiedColumns, TruthSet::Or, kFalse);
}

void SQLRSSCOr::CRefs2ParameterRefs(int level, intList *columnIds,
                                    List<SQLParameter *> *parameters) {
    ReplaceInConditions(operands_, level, columnIds, parameters);
}

// ---- NOT ----

void SQLRSSCNot::Bind(SQLRSPrepareContext *context) {
    operand_->Bind(context);
}

int SQLRSSCNot::Evaluate() {
    return Negate(operand_->Evaluate());
}

void SQLRSSCNot::Reset() {
    operand_->Reset();
}

// The operand writes both outputs first; one unit is then added to the evaluation cost for the
// negation, while the subquery cost stays the operand's.
void SQLRSSCNot::Estimate(double *subqueryCost, double *evaluationCost) {
    operand_->Estimate(subqueryCost, evaluationCost);
    *evaluationCost += 1;
}

void SQLRSSCNot::GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) {
    operand_->GetColumnRefs(levelOffset, mode, columnRefs);
}

// The operand's answer is a set, hence TruthSet::Not and not Negate. An operand that can only be
// unknown stays so under NOT, so the negated condition cannot hold either.
int SQLRSSCNot::RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    return TruthSet::Not(operand_->RejectsAllOnNullifiedCols(level, nullifiedColumns));
}

void SQLRSSCNot::CRefs2ParameterRefs(int level, intList *columnIds,
                                     List<SQLParameter *> *parameters) {
    operand_->CRefs2ParameterRefs(level, columnIds, parameters);
}

// Optimize of a condition may hand back another condition, so the returned pointer replaces the
// operand.
SQLRSSCSearchCond *SQLRSSCNot::Optimize() {
    operand_ = operand_->Optimize();
    return this;
}

// ---- comparison ----

void SQLRSSCComparison::Bind(SQLRSPrepareContext *context) {
    BindList(left_, &leftStores_, context);
    BindList(right_, &rightStores_, context);
}

int SQLRSSCComparison::Evaluate() {
    switch (oper_) {
        case SQL_COMP_EQ:
        case SQL_COMP_NE: {
            // Row equality is the AND over the pairs, starting from true. (1, NULL) = (2, 3) is
            // false because the first pair differs, while (1, NULL) = (1, 3) is unknown.
            int result = kTrue;
            int i = 0;
            int moreRight = right_->First();
            for (int more = left_->First(); more && moreRight;
                 more = left_->Next(), moreRight = right_->Next(), ++i) {
                (*left_->Current())->Evaluate();
                (*right_->Current())->Evaluate();
                const int c =
                    SQLValueStore::Compare(*leftStores_[i], *rightStores_[i], SQL_COMP_EQ);
                // One unequal pair decides, even after an unknown one. The break leaves the loop,
                // not the switch, so the result still passes through the negation for SQL_COMP_NE
                // below.
                if (c == kFalse) {
                    result = kFalse;
                    break;
                }
                if (c == kUnknown) result = kUnknown;
            }
            // Inequality is the negated row equality: (1, NULL) <> (2, 3) is true, and an unknown
            // equality stays unknown.
            return oper_ == SQL_COMP_EQ ? result : Negate(result);
        }
        // For the strict operators, rows equal in every pair do not satisfy the comparison.
        case SQL_COMP_LT:
        case SQL_COMP_GT:
            return OrderRows(left_, leftStores_, right_, rightStores_, oper_, kFalse);
        // Here equal rows do satisfy the comparison, which is the sole difference from the strict
        // operators.
        case SQL_COMP_LE:
        case SQL_COMP_GE:
            return OrderRows(left_, leftStores_, right_, rightStores_, oper_, kTrue);
        default:
            UnexpectedOperator(oper_);
    }
}

void SQLRSSCComparison::Reset() {
    ResetList(left_);
    ResetList(right_);
}

// The two sides are estimated separately and added up. An empty side skips the helper and
// contributes zero.
void SQLRSSCComparison::Estimate(double *subqueryCost, double *evaluationCost) {
    double ls = 0, le = 0, rs = 0, re = 0;
    if (left_->Count() > 0) SQLRSSCEstimateList(left_, 0.5, &ls, &le);
    if (right_->Count() > 0) SQLRSSCEstimateList(right_, 0.5, &rs, &re);
    *subqueryCost = ls + rs;
    *evaluationCost = le + re;
}

void SQLRSSCComparison::GetColumnRefs(int levelOffset, int mode,
                                      pSQLRSSCColumnRefList *columnRefs) {
    ColumnRefsOfList(left_, levelOffset, mode, columnRefs);
    ColumnRefsOfList(right_, levelOffset, mode, columnRefs);
}

int SQLRSSCComparison::RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    // Checked up front because the branch below treats whatever is not equality or inequality as
    // an ordering operator.
    if (oper_ < 0 || oper_ > 5) UnexpectedOperator(oper_);
    if (oper_ != SQL_COMP_EQ && oper_ != SQL_COMP_NE) {
        // Only the first pair decides an order.
        bool nulled = false;
        // The answer 2 means certainly NULL. A NULL on either side of the first pair makes its
        // comparison unknown, and OrderRows returns that without reaching the later pairs. A NULL
        // in a later pair proves nothing, as the first pair may decide before it.
        if (left_->First() && left_->Current() != nullptr)
            nulled = (*left_->Current())->IsNullOnNullifiedCols(level, nullifiedColumns) == 2;
        if (!nulled && right_->First())
            nulled = (*right_->Current())->IsNullOnNullifiedCols(level, nullifiedColumns) == 2;
        return nulled ? kUnknown : kAny;
    }
    // An empty right list counts as if every pair had a NULL operand.
    int pairs = 0, nulledPairs = 0;
    // Counts the pairs that certainly have a NULL on at least one side; such a pair compares as
    // unknown.
    int moreRight = right_->First();
    for (int more = left_->First(); more && moreRight;
         more = left_->Next(), moreRight = right_->Next()) {
        ++pairs;
        if ((*left_->Current())->IsNullOnNullifiedCols(level, nullifiedColumns) == 2 ||
            (*right_->Current())->IsNullOnNullifiedCols(level, nullifiedColumns) == 2)
            ++nulledPairs;
    }
    // Built for equality first. If every pair is unknown, so is the row. If only some are, the row
    // cannot be equal, but another pair can still make it false. With the first column nullified,
    // (a, b) = (1, 2) gives {false, unknown}.
    int set;
    if (pairs == 0 || nulledPairs == pairs)
        set = kUnknown;
    else if (nulledPairs > 0)
        set = kFalse | kUnknown;
    else
        set = kAny;
    // The set is mirrored just as Evaluate negates its result: {false, unknown} for equality
    // becomes {true, unknown} for inequality.
    return oper_ == SQL_COMP_NE ? TruthSet::Not(set) : set;
}

// Call Bind after this: the store arrays still refer to the operands as they were before the
// replacement.
void SQLRSSCComparison::CRefs2ParameterRefs(int level, intList *columnIds,
                                            List<SQLParameter *> *parameters) {
    ReplaceInList(left_, level, columnIds, parameters);
    ReplaceInList(right_, level, columnIds, parameters);
}

SQLRSSCSearchCond *SQLRSSCComparison::Optimize() {
    OptimizeList(left_);
    OptimizeList(right_);
    return this;
}

// ---- BETWEEN ----

void SQLRSSCBetween::Bind(SQLRSPrepareContext *context) {
    BindList(values_, &valueStores_, context);
    BindList(lower_, &lowerStores_, context);
    BindList(upper_, &upperStores_, context);
}

// Evaluated as value >= lower AND value <= upper. A false lower phase returns before the upper
// bounds are evaluated; otherwise the value elements are evaluated a second time for the upper
// phase.
int SQLRSSCBetween::Evaluate() {
    const int lower = OrderRows(values_, valueStores_, lower_, lowerStores_, SQL_COMP_GE, kTrue);
    if (lower == kFalse) return kFalse;
    const int upper = OrderRows(values_, valueStores_, upper_, upperStores_, SQL_COMP_LE, kTrue);
    if (lower == kTrue) return upper;
    // The lower phase was unknown here, so the upper one can turn the result to false but not to
    // true. 5 BETWEEN NULL AND 3 is false, 5 BETWEEN NULL AND 9 is unknown.
    return upper == kFalse ? kFalse : kUnknown;
}

void SQLRSSCBetween::Reset() {
    ResetList(values_);
    ResetList(lower_);
    ResetList(upper_);
}

void SQLRSSCBetween::Estimate(double *subqueryCost, double *evaluationCost) {
    double s = 0, e = 0;
    // The value list is counted once although Evaluate may walk it twice; empty lists are left
    // out.
    for (pSQLRSSCValueExprList *list : {values_, lower_, upper_}) {
        if (list->Count() == 0) continue;
        double ls = 0, le = 0;
        SQLRSSCEstimateList(list, 0.5, &ls, &le);
        s += ls;
        e += le;
    }
    *subqueryCost = s;
    *evaluationCost = e;
}

void SQLRSSCBetween::GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) {
    ColumnRefsOfList(values_, levelOffset, mode, columnRefs);
    ColumnRefsOfList(lower_, levelOffset, mode, columnRefs);
    ColumnRefsOfList(upper_, levelOffset, mode, columnRefs);
}

namespace {

// 1 when some element of the list is certainly NULL with the nullified columns.
bool AnyNulled(pSQLRSSCValueExprList *list, int level, List<Interval<int>> *nullified) {
    for (int more = list->First(); more; more = list->Next())
        if ((*list->Current())->IsNullOnNullifiedCols(level, nullified) == 2) return true;
    return false;
}

}  // namespace

int SQLRSSCBetween::RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    if (AnyNulled(values_, level, nullifiedColumns)) return kUnknown;
    const bool lower = AnyNulled(lower_, level, nullifiedColumns);
    const bool upper = AnyNulled(upper_, level, nullifiedColumns);
    if (lower && upper) return kUnknown;
    // For a single column with one NULL bound, the other bound can still fail: x BETWEEN NULL AND
    // 3 is false for x = 5 and unknown for x = 2, but not true.
    if (lower || upper) return kFalse | kUnknown;
    return kAny;
}

void SQLRSSCBetween::CRefs2ParameterRefs(int level, intList *columnIds,
                                         List<SQLParameter *> *parameters) {
    ReplaceInList(values_, level, columnIds, parameters);
    ReplaceInList(lower_, level, columnIds, parameters);
    ReplaceInList(upper_, level, columnIds, parameters);
}

SQLRSSCSearchCond *SQLRSSCBetween::Optimize() {
    OptimizeList(values_);
    OptimizeList(lower_);
    OptimizeList(upper_);
    return this;
}

// ---- IN list ----

void SQLRSSCInSet::Bind(SQLRSPrepareContext *context) {
    valueStore_ = value_->Bind(context);
    BindList(members_, &memberStores_, context);
}

// Works as an OR of equalities, with the value evaluated once before the walk. 3 IN (NULL, 3) is
// true because the match overrides the earlier unknown; 3 IN (1, NULL) is unknown. An empty list
// gives false even for a NULL value.
int SQLRSSCInSet::Evaluate() {
    value_->Evaluate();
    int result = kFalse;
    int i = 0;
    for (int more = members_->First(); more; more = members_->Next(), ++i) {
        (*members_->Current())->Evaluate();
        const int r = SQLValueStore::Compare(*valueStore_, *memberStores_[i], SQL_COMP_EQ);
        if (r == kTrue) return kTrue;
        if (r == kUnknown) result = kUnknown;
    }
    return result;
}

void SQLRSSCInSet::Reset() {
    value_->Reset();
    ResetList(members_);
}

// The estimate covers the full list, although Evaluate may stop at a match, and adds one unit per
// member for its comparison with the value.
void SQLRSSCInSet::Estimate(double *subqueryCost, double *evaluationCost) {
    double s = 0, e = 0;
    value_->Estimate(&s, &e);
    for (int more = members_->First(); more; more = members_->Next()) {
        double ms = 0, me = 0;
        (*members_->Current())->Estimate(&ms, &me);
        s += ms;
        e += me;
    }
    *subqueryCost = s;
    *evaluationCost = e + members_->Count();
}

void SQLRSSCInSet::GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) {
    value_->GetColumnRefs(levelOffset, mode, columnRefs);
    ColumnRefsOfList(members_, levelOffset, mode, columnRefs);
}

int SQLRSSCInSet::RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    // Must precede the test of the value: with no members there is no comparison, so even a NULL
    // value gives false, as in Evaluate.
    if (members_->Count() == 0) return kFalse;
    const int value = value_->IsNullOnNullifiedCols(level, nullifiedColumns);
    if (value == 2) return kUnknown;
    // allNulled holds while each member seen is certainly NULL (2). anyMaybe is set once a member
    // is NULL for certain or possibly (2 or 4).
    bool allNulled = true, anyMaybe = false;
    for (int more = members_->First(); more; more = members_->Next()) {
        const int member = (*members_->Current())->IsNullOnNullifiedCols(level, nullifiedColumns);
        if (member != 2) allNulled = false;
        if (member == 2 || member == 4) anyMaybe = true;
    }
    if (allNulled) return kUnknown;
    // Unknown can be ruled out only if the value is certainly not NULL (1) and no member was
    // reported as NULL or possibly NULL.
    if (!anyMaybe && value == 1) return kFalse | kTrue;
    // May be wider than the real outcomes: with one NULL member among others, false is impossible,
    // yet it is still included. A caller can rely on what is absent from the set, not on what is
    // present.
    return kAny;
}

void SQLRSSCInSet::CRefs2ParameterRefs(int level, intList *columnIds,
                                       List<SQLParameter *> *parameters) {
    value_ = value_->CRefs2ParameterRefs(level, columnIds, parameters);
    ReplaceInList(members_, level, columnIds, parameters);
}

SQLRSSCSearchCond *SQLRSSCInSet::Optimize() {
    value_->Optimize();
    OptimizeList(members_);
    return this;
}

// ---- IS NULL ----

void SQLRSSCIsNull::Bind(SQLRSPrepareContext *context) {
    operandStore_ = operand_->Bind(context);
}

// The operand is evaluated first so that its store holds the current row's value. The NULL test
// itself has two outcomes, so this predicate does not return unknown.
int SQLRSSCIsNull::Evaluate() {
    operand_->Evaluate();
    return operandStore_->IsNull() ? kTrue : kFalse;
}

void SQLRSSCIsNull::Reset() {
    operand_->Reset();
}

void SQLRSSCIsNull::Estimate(double *subqueryCost, double *evaluationCost) {
    operand_->Estimate(subqueryCost, evaluationCost);
}

void SQLRSSCIsNull::GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) {
    operand_->GetColumnRefs(levelOffset, mode, columnRefs);
}

// Where a comparison becomes unknown on a NULL operand, this predicate becomes true, so nullified
// columns can make it hold. An operand that is neither certainly NULL (2) nor certainly not NULL
// (1) leaves true and false open, but not unknown.
int SQLRSSCIsNull::RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    const int operand = operand_->IsNullOnNullifiedCols(level, nullifiedColumns);
    if (operand == 2) return kTrue;
    if (operand == 1) return kFalse;
    return kFalse | kTrue;
}

// Replaces the operand but not operandStore_, which keeps pointing at the former operand's store
// until the next Bind.
void SQLRSSCIsNull::CRefs2ParameterRefs(int level, intList *columnIds,
                                        List<SQLParameter *> *parameters) {
    operand_ = operand_->CRefs2ParameterRefs(level, columnIds, parameters);
}

SQLRSSCSearchCond *SQLRSSCIsNull::Optimize() {
    operand_->Optimize();
    return this;
}

// ---- LIKE ----

void SQLRSSCLike::Reset() {
    value_->Reset();
    pattern_->Reset();
    // The escape expression is optional and null when absent, so each method that touches it tests
    // the pointer first.
    if (escape_ != nullptr) escape_->Reset();
}

void SQLRSSCLike::GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) {
    value_->GetColumnRefs(levelOffset, mode, columnRefs);
    pattern_->GetColumnRefs(levelOffset, mode, columnRefs);
    if (escape_ != nullptr) escape_->GetColumnRefs(levelOffset, mode, columnRefs);
}

// A NULL value or pattern makes LIKE unknown. The escape is not consulted; a NULL there just
// yields the full set, which includes unknown.
int SQLRSSCLike::RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    if (value_->IsNullOnNullifiedCols(level, nullifiedColumns) == 2 ||
        pattern_->IsNullOnNullifiedCols(level, nullifiedColumns) == 2)
        return kUnknown;
    return kAny;
}

// All three operands may be exchanged for other expressions, so each returned pointer is stored
// back in its field.
void SQLRSSCLike::CRefs2ParameterRefs(int level, intList *columnIds,
                                      List<SQLParameter *> *parameters) {
    value_ = value_->CRefs2ParameterRefs(level, columnIds, parameters);
    pattern_ = pattern_->CRefs2ParameterRefs(level, columnIds, parameters);
    if (escape_ != nullptr) escape_ = escape_->CRefs2ParameterRefs(level, columnIds, parameters);
}

SQLRSSCSearchCond *SQLRSSCLike::Optimize() {
    value_->Optimize();
    pattern_->Optimize();
    if (escape_ != nullptr) escape_->Optimize();
    return this;
}
