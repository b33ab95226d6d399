/*
 * Builds, copies, visits, traces and frees the trees of runtime search conditions, and tells
 * whether a condition is a plain equi-join. Each node owns its operands, so deleting the root
 * frees the whole tree and Clone copies it level by level. When an exception interrupts a Clone
 * method or a two-operand constructor, whatever has no owner yet is freed and the exception passes
 * on. Accept visits the operands before the node itself. The Print methods share one trace stream
 * with its line state and indentation, and do nothing unless tracing is on.
 */
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/Common/SQLVisitor.h"

SQLRSSCSearchCond *SQLRSSCConjoin(pSQLRSSCSearchCondList &list) {
    if (list.Count() == 0) return nullptr;
    if (list.Count() == 1) {
        list.First();
        SQLRSSCSearchCond *only = *list.Current();
        list.RemoveCurrent();
        return only;
    }
    // Each condition leaves `list` right after it joins the new list, so the caller's list ends up
    // empty and keeps no pointer to a condition that the AND now owns.
    auto *operands = new pSQLRSSCSearchCondList();
    for (int more = list.First(); more; more = list.Next()) {
        operands->Append(*list.Current());
        list.RemoveCurrent();
    }
    return new SQLRSSCAnd(operands);
}

void SQLRSSCDeleteAll(pSQLRSSCSearchCondList &list) {
    // The first pass deletes the conditions and the second unlinks them; in between the list holds
    // dangling pointers, so nothing may read through it there.
    for (int more = list.First(); more; more = list.Next()) delete *list.Current();
    for (int more = list.First(); more; more = list.Next()) list.RemoveCurrent();
}

namespace {

bool Tracing() {
    return SQLTraceStream::Instance().Flags() != 0;
}

SQLTraceStream &Trace() {
    return SQLTraceStream::Instance();
}

void NewLine() {
    // Ends the line only when something stands on it, so repeated calls leave no blank lines and
    // callers need not know whether a nested Print ended its own line.
    if (Tracing() && !Trace().AtLineStart()) Trace().EndLine();
}

// The opening text of a dump, continuing the current line, and a line end.
void Open(const char *text) {
    // Open and Line write without asking Tracing(); the Print methods have returned by then when
    // tracing is off.
    Trace() << text;
    Trace().EndLine();
}

// A text on a line of its own.
void Line(const char *text) {
    NewLine();
    Trace() << text;
    Trace().EndLine();
}

void DeleteConditions(pSQLRSSCSearchCondList *list) {
    if (list == nullptr) return;
    for (int more = list->First(); more; more = list->Next()) delete *list->Current();
    delete list;
}

// Copies in order, all or nothing. A clone that could not be appended is deleted by the inner
// handler, because the outer one frees only what `copy` already holds.
pSQLRSSCSearchCondList *CloneConditions(pSQLRSSCSearchCondList *list, SQLCloneContext *context) {
    pSQLRSSCSearchCondList *copy = new pSQLRSSCSearchCondList();
    try {
        for (int more = list->First(); more; more = list->Next()) {
            SQLRSSCSearchCond *clone = (*list->Current())->Clone(context);
            try {
                copy->Append(clone);
            } catch (...) {
                delete clone;
                throw;
            }
        }
    } catch (...) {
        DeleteConditions(copy);
        throw;
    }
    return copy;
}

void PrintConditions(pSQLRSSCSearchCondList *list) {
    for (int more = list->First(); more; more = list->Next()) {
        (*list->Current())->Print();
        NewLine();
    }
}

void PrintExpressions(pSQLRSSCValueExprList *list) {
    for (int more = list->First(); more; more = list->Next()) {
        (*list->Current())->Print();
        NewLine();
    }
}

// Clones of several lists, all or none.
struct ListClones {
    // Three slots, as many as BETWEEN needs. A slot stays filled until the new condition exists,
    // so an exception on the way frees the lists cloned so far.
    pSQLRSSCValueExprList *lists[3] = {nullptr, nullptr, nullptr};
    ~ListClones() {
        for (pSQLRSSCValueExprList *list : lists) SQLRSSCDeleteList(list);
    }
    pSQLRSSCValueExprList *Release(int i) {
        pSQLRSSCValueExprList *list = lists[i];
        // Without this the destructor would delete a list that the new condition already owns.
        lists[i] = nullptr;
        return list;
    }
};

}  // namespace

// ---- AND ----

SQLRSSCAnd::SQLRSSCAnd(SQLRSSCSearchCond *first, SQLRSSCSearchCond *second) : operands_(nullptr) {
    // The destructor does not run for an object whose constructor throws, so each step cleans up
    // by hand. On success (a AND b) AND c ends as the one list a, b, c.
    try {
        operands_ = new pSQLRSSCSearchCondList();
    } catch (...) {
        delete first;
        delete second;
        throw;
    }
    try {
        first->AppendConjuncts(operands_);
    } catch (...) {
        // What was moved is in the list; the rest stays with `first`.
        delete first;
        delete second;
        DeleteConditions(operands_);
        throw;
    }
    try {
        // `first` must not be touched any more: its conjuncts are in the list, and a nested AND
        // has deleted itself. A failure here frees just `second` and the list.
        second->AppendConjuncts(operands_);
    } catch (...) {
        delete second;
        DeleteConditions(operands_);
        throw;
    }
}

SQLRSSCAnd::~SQLRSSCAnd() {
    DeleteConditions(operands_);
}

SQLRSSCSearchCond *SQLRSSCAnd::Clone(SQLCloneContext *context) {
    pSQLRSSCSearchCondList *operands = CloneConditions(operands_, context);
    try {
        return new SQLRSSCAnd(operands);
    } catch (...) {
        DeleteConditions(operands);
        throw;
    }
}

void SQLRSSCAnd::Accept(SQLVisitor *visitor) {
    for (int more = operands_->First(); more; more = operands_->Next())
        (*operands_->Current())->Accept(visitor);
    visitor->VisitAnd(this);
}

void SQLRSSCAnd::AppendConjuncts(pSQLRSSCSearchCondList *conjuncts) {
    // Each operand leaves this list as it joins the other, so a failure leaves every operand
    // with exactly one owner.
    for (int more = operands_->First(); more; more = operands_->Next()) {
        conjuncts->Append(*operands_->Current());
        operands_->RemoveCurrent();
    }
    // The list is empty by now, so the destructor frees only the list object. The AND must have
    // been created with new, and the caller may not use it afterwards.
    delete this;
}

void SQLRSSCAnd::Print() {
    if (!Tracing()) return;
    Open("And(");
    Trace().Indent();
    PrintConditions(operands_);
    Trace().Unindent();
    Line(")");
}

void SQLRSSCAnd::Estimate(double *subqueryCost, double *evaluationCost) {
    SQLRSSCEstimateConditions(operands_, 0.5, subqueryCost, evaluationCost);
}

SQLRSSCSearchCond *SQLRSSCAnd::Optimize() {
    // Reordering cannot change the truth value, since three-valued AND does not depend on order;
    // it changes only which operands run before a FALSE ends the walk.
    SQLRSSCOptimizeAndOrder(operands_);
    return this;
}

void SQLRSSCOr::Estimate(double *subqueryCost, double *evaluationCost) {
    SQLRSSCEstimateConditions(operands_, 0.5, subqueryCost, evaluationCost);
}

SQLRSSCSearchCond *SQLRSSCOr::Optimize() {
    SQLRSSCOptimizeAndOrder(operands_);
    return this;
}

int SQLRSSCAnd::IsEquiJoin(int firstRightColumn) {
    // A single operand that does not qualify disqualifies the whole AND, as c < 5 does in a = b
    // AND c < 5.
    for (int more = operands_->First(); more; more = operands_->Next())
        if (!(*operands_->Current())->IsEquiJoin(firstRightColumn)) return 0;
    return 1;
}

// ---- OR ----

SQLRSSCOr::SQLRSSCOr(SQLRSSCSearchCond *first, SQLRSSCSearchCond *second) : operands_(nullptr) {
    try {
        operands_ = new pSQLRSSCSearchCondList();
        operands_->Append(first);
    } catch (...) {
        // Neither condition is in the list at this point, so the list and both operands are
        // deleted separately. operands_ is still null if its own allocation failed.
        delete operands_;
        delete first;
        delete second;
        throw;
    }
    try {
        operands_->Append(second);
    } catch (...) {
        // The list already owns `first`, and DeleteConditions frees both; only `second` is still
        // loose.
        delete second;
        DeleteConditions(operands_);
        throw;
    }
}

SQLRSSCOr::~SQLRSSCOr() {
    DeleteConditions(operands_);
}

SQLRSSCSearchCond *SQLRSSCOr::Clone(SQLCloneContext *context) {
    pSQLRSSCSearchCondList *operands = CloneConditions(operands_, context);
    try {
        return new SQLRSSCOr(operands);
    } catch (...) {
        DeleteConditions(operands);
        throw;
    }
}

void SQLRSSCOr::Accept(SQLVisitor *visitor) {
    for (int more = operands_->First(); more; more = operands_->Next())
        (*operands_->Current())->Accept(visitor);
    visitor->VisitOr(this);
}

void SQLRSSCOr::Print() {
    if (!Tracing()) return;
    Open("Or(");
    Trace().Indent();
    PrintConditions(operands_);
    Trace().Unindent();
    Line(")");
}

// ---- NOT ----

SQLRSSCNot::~SQLRSSCNot() {
    delete operand_;
}

SQLRSSCSearchCond *SQLRSSCNot::Clone(SQLCloneContext *context) {
    SQLRSSCSearchCond *operand = operand_->Clone(context);
    try {
        return new SQLRSSCNot(operand);
    } catch (...) {
        delete operand;
        throw;
    }
}

void SQLRSSCNot::Accept(SQLVisitor *visitor) {
    operand_->Accept(visitor);
    visitor->VisitNot(this);
}

void SQLRSSCNot::Print() {
    if (!Tracing()) return;
    Open("Not(");
    Trace().Indent();
    operand_->Print();
    NewLine();
    Trace().Unindent();
    Line(")");
}

// ---- comparison ----

const char *SQLRSSCComparison::OperatorName(int oper) {
    switch (oper) {
        case 0:
            return "EQUAL";
        case 1:
            return "NOT_EQUAL";
        case 2:
            return "LESS_THAN";
        case 3:
            return "GREATER_THAN";
        case 4:
            return "LESS_THAN_OR_EQUAL";
        case 5:
            return "GREATER_THAN_OR_EQUAL";
        default:
            SQL_INTERNAL_ERROR("Unexpected operator %d", oper);
    }
}

SQLRSSCComparison::~SQLRSSCComparison() {
    SQLRSSCDeleteList(left_);
    SQLRSSCDeleteList(right_);
    // This frees the arrays of pointers, not the stores they point to, which Bind obtains from the
    // expressions.
    delete[] leftStores_;
    delete[] rightStores_;
}

SQLRSSCSearchCond *SQLRSSCComparison::Clone(SQLCloneContext *context) {
    ListClones clones;
    clones.lists[0] = SQLRSSCCloneList(left_, context);
    clones.lists[1] = SQLRSSCCloneList(right_, context);
    // Both lists stay with `clones` until the constructor has returned. The store arrays are not
    // copied, so the clone needs its own Bind before it is evaluated.
    SQLRSSCComparison *clone = new SQLRSSCComparison(clones.lists[0], oper_, clones.lists[1]);
    clones.Release(0);
    clones.Release(1);
    return clone;
}

void SQLRSSCComparison::Accept(SQLVisitor *visitor) {
    SQLRSSCAcceptList(left_, visitor);
    SQLRSSCAcceptList(right_, visitor);
    visitor->VisitComparison(this);
}

void SQLRSSCComparison::Print() {
    if (!Tracing()) return;
    Open("Comparison");
    Trace().Indent();
    PrintExpressions(left_);
    Line(OperatorName(oper_));
    PrintExpressions(right_);
    Trace().Unindent();
}

int SQLRSSCComparison::IsEquiJoin(int firstRightColumn) {
    // The sides are not swapped to find a match: with firstRightColumn 3, column 1 = column 4
    // answers 1, but column 4 = column 1 answers 0. In a row comparison all elements must qualify.
    if (oper_ != 0) return 0;
    for (int more = left_->First(); more; more = left_->Next()) {
        SQLRSSCValueExpr *e = *left_->Current();
        if (!e->IsColumnRef()) return 0;
        // The cast relies on the IsColumnRef test just before it. A level other than 0 means a
        // column of an enclosing query, which belongs to neither join input.
        SQLRSSCColumnRef *ref = static_cast<SQLRSSCColumnRef *>(e);
        if (ref->GetLevel() != 0 || ref->GetColumn() >= firstRightColumn) return 0;
    }
    for (int more = right_->First(); more; more = right_->Next()) {
        SQLRSSCValueExpr *e = *right_->Current();
        if (!e->IsColumnRef()) return 0;
        SQLRSSCColumnRef *ref = static_cast<SQLRSSCColumnRef *>(e);
        if (ref->GetLevel() != 0 || ref->GetColumn() < firstRightColumn) return 0;
    }
    return 1;
}

// ---- BETWEEN ----

SQLRSSCBetween::~SQLRSSCBetween() {
    SQLRSSCDeleteList(values_);
    SQLRSSCDeleteList(lower_);
    SQLRSSCDeleteList(upper_);
    delete[] valueStores_;
    delete[] lowerStores_;
    delete[] upperStores_;
}

SQLRSSCSearchCond *SQLRSSCBetween::Clone(SQLCloneContext *context) {
    ListClones clones;
    clones.lists[0] = SQLRSSCCloneList(values_, context);
    clones.lists[1] = SQLRSSCCloneList(lower_, context);
    clones.lists[2] = SQLRSSCCloneList(upper_, context);
    SQLRSSCBetween *clone = new SQLRSSCBetween(clones.lists[0], clones.lists[1], clones.lists[2]);
    clones.Release(0);
    clones.Release(1);
    clones.Release(2);
    return clone;
}

void SQLRSSCBetween::Accept(SQLVisitor *visitor) {
    SQLRSSCAcceptList(values_, visitor);
    SQLRSSCAcceptList(lower_, visitor);
    SQLRSSCAcceptList(upper_, visitor);
    visitor->VisitBetween(this);
}

void SQLRSSCBetween::Print() {
    if (!Tracing()) return;
    Open("Between(");
    Trace().Indent();
    PrintExpressions(values_);
    Line("BETWEEN");
    PrintExpressions(lower_);
    Line("AND");
    PrintExpressions(upper_);
    Trace().Unindent();
    Line(")");
}

// ---- IN list ----

SQLRSSCInSet::~SQLRSSCInSet() {
    delete value_;
    SQLRSSCDeleteList(members_);
    delete[] memberStores_;
}

SQLRSSCSearchCond *SQLRSSCInSet::Clone(SQLCloneContext *context) {
    SQLRSSCValueExpr *value = value_->Clone(context);
    ListClones clones;
    // `clones` frees the members on failure and the handler frees `value`. Once the constructor
    // has succeeded nothing further throws, so the handler cannot delete a value that the clone
    // owns.
    try {
        clones.lists[0] = SQLRSSCCloneList(members_, context);
        SQLRSSCInSet *clone = new SQLRSSCInSet(value, clones.lists[0]);
        clones.Release(0);
        return clone;
    } catch (...) {
        delete value;
        throw;
    }
}

void SQLRSSCInSet::Accept(SQLVisitor *visitor) {
    value_->Accept(visitor);
    SQLRSSCAcceptList(members_, visitor);
    visitor->VisitInSet(this);
}

void SQLRSSCInSet::Print() {
    if (!Tracing()) return;
    Open("InSet(");
    Trace().Indent();
    // No line end follows, so the value's text continues this line; the next Line call closes it
    // if it is still open.
    Trace() << "expr:";
    value_->Print();
    Line("set:(");
    Trace().Indent();
    PrintExpressions(members_);
    Trace().Unindent();
    Line(")");
    Trace().Unindent();
    Line(")");
}

// ---- IS NULL ----

SQLRSSCIsNull::~SQLRSSCIsNull() {
    delete operand_;
}

SQLRSSCSearchCond *SQLRSSCIsNull::Clone(SQLCloneContext *context) {
    SQLRSSCValueExpr *operand = operand_->Clone(context);
    try {
        return new SQLRSSCIsNull(operand);
    } catch (...) {
        delete operand;
        throw;
    }
}

void SQLRSSCIsNull::Accept(SQLVisitor *visitor) {
    operand_->Accept(visitor);
    visitor->VisitIsNull(this);
}

void SQLRSSCIsNull::Print() {
    if (!Tracing()) return;
    Open("Is Null:");
    Trace().Indent();
    operand_->Print();
    NewLine();
    Trace().Unindent();
}

// ---- LIKE ----

SQLRSSCLike::~SQLRSSCLike() {
    delete value_;
    delete pattern_;
    delete escape_;
    delete[] program_;
}

SQLRSSCSearchCond *SQLRSSCLike::Clone(SQLCloneContext *context) {
    // All three start null so that the handler can delete them whichever step failed, as deleting
    // null does nothing. A LIKE without an escape passes the null on to its clone.
    SQLRSSCValueExpr *value = nullptr, *pattern = nullptr, *escape = nullptr;
    try {
        value = value_->Clone(context);
        pattern = pattern_->Clone(context);
        if (escape_ != nullptr) escape = escape_->Clone(context);
        return new SQLRSSCLike(value, pattern, escape, mode_);
    } catch (...) {
        delete value;
        delete pattern;
        delete escape;
        throw;
    }
}

void SQLRSSCLike::Accept(SQLVisitor *visitor) {
    value_->Accept(visitor);
    pattern_->Accept(visitor);
    // A visitor therefore gets two or three operand visits before VisitLike, depending on the
    // escape.
    if (escape_ != nullptr) escape_->Accept(visitor);
    visitor->VisitLike(this);
}

void SQLRSSCLike::Print() {
    if (!Tracing()) return;
    Open(mode_ ? "ansi Like:" : "regexp Like:");
    Trace().Indent();
    value_->Print();
    NewLine();
    pattern_->Print();
    NewLine();
    if (escape_ != nullptr) {
        escape_->Print();
        NewLine();
    }
    Trace().Unindent();
}

// ---- EXISTS, IN subquery ----

SQLRSSCExists::~SQLRSSCExists() {
    delete subquery_;
}

SQLRSSCSearchCond *SQLRSSCExists::Clone(SQLCloneContext *context) {
    SQLRowSource *subquery = subquery_->Clone(context);
    try {
        return new SQLRSSCExists(subquery);
    } catch (...) {
        delete subquery;
        throw;
    }
}

void SQLRSSCExists::Accept(SQLVisitor *visitor) {
    // References inside the subquery count one level deeper, so its visit stands between
    // EnterSubquery and LeaveSubquery. PopRowSources(1) then removes the entry the subquery left
    // on the visitor's stack, which must not remain for the enclosing row source.
    visitor->EnterSubquery();
    subquery_->Accept(visitor);
    visitor->LeaveSubquery();
    visitor->PopRowSources(1);
    visitor->VisitExists(this);
}

void SQLRSSCExists::Print() {
    if (!Tracing()) return;
    Open("Exists(");
    Trace().Indent();
    subquery_->Print();
    Trace().Unindent();
    Line(")");
}

SQLRSSCSearchCond *SQLRSSCInSubquery::Clone(SQLCloneContext *context) {
    SQLRSSCValueExpr *value = value_->Clone(context);
    // Stays null until the subquery is cloned, so a failure there deletes only `value`. The new
    // predicate starts unbound and without kept rows.
    SQLRowSource *subquery = nullptr;
    try {
        subquery = subquery_->Clone(context);
        return new SQLRSSCInSubquery(value, subquery);
    } catch (...) {
        delete value;
        delete subquery;
        throw;
    }
}

void SQLRSSCInSubquery::Accept(SQLVisitor *visitor) {
    // The value belongs to the enclosing query, so it is visited before EnterSubquery; after it,
    // its references would be taken one level too deep.
    value_->Accept(visitor);
    visitor->EnterSubquery();
    subquery_->Accept(visitor);
    visitor->LeaveSubquery();
    visitor->PopRowSources(1);
    visitor->VisitInSubquery(this);
}

void SQLRSSCInSubquery::Print() {
    if (!Tracing()) return;
    Open("InSubquery(");
    Trace().Indent();
    value_->Print();
    NewLine();
    subquery_->Print();
    Trace().Unindent();
    Line(")");
}
