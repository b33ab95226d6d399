// Defaults of the two runtime expression bases and the operations on expression lists.
#include <algorithm>

#include "db/lib/sql/Common/SQLRefusal.h"
#include "db/lib/sql/include/Array.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"

// ---- SQLRSSCValueExpr ----

void SQLRSSCValueExpr::NotImplemented(const char *operation) const {
    SQL_NOT_IMPLEMENTED(ClassName(), operation);
}
void SQLRSSCValueExpr::UnexpectedMessage(const char *operation) const {
    SQL_UNEXPECTED_MESSAGE(ClassName(), operation);
}
void SQLRSSCValueExpr::Estimate(double *, double *) {
    NotImplemented("Estimate");
}
void SQLRSSCValueExpr::Accept(SQLVisitor *) {
    NotImplemented("Accept");
}
void SQLRSSCValueExpr::GetColumnRefs(int, int, pSQLRSSCColumnRefList *) {
    NotImplemented("GetColumnRefs");
}
void SQLRSSCValueExpr::GetColumnDescriptor(SQLColumnDescriptor *) {
    NotImplemented("GetColumnDescriptor");
}
int SQLRSSCValueExpr::IsNullOnNullifiedCols(int, List<Interval<int>> *) {
    NotImplemented("IsNullOnNullifiedCols");
}
void SQLRSSCValueExpr::Optimize() {
    NotImplemented("Optimize");
}
SQLValueStore *SQLRSSCValueExpr::Bind(SQLRSPrepareContext *) {
    NotImplemented("Bind");
}
void SQLRSSCValueExpr::Evaluate() {
    NotImplemented("Evaluate");
}
void SQLRSSCValueExpr::Reset() {
    NotImplemented("Reset");
}
int SQLRSSCValueExpr::Equals(SQLRSSCValueExpr *) {
    NotImplemented("Equals");
}
void SQLRSSCValueExpr::createQPoperand() {
    UnexpectedMessage("createQPoperand");
}
void SQLRSSCValueExpr::createNatValueExpr() {
    NotImplemented("createNatValueExpr");
}
void SQLRSSCValueExpr::createTokenString(SQLTokenString *, int, pSQLOuterCRef2ParamList *) {
    NotImplemented("createTokenString");
}
SQLRSSCValueExpr *SQLRSSCValueExpr::CRefs2ParameterRefs(int, intList *, List<SQLParameter *> *) {
    NotImplemented("CRefs2ParameterRefs");
}
void SQLRSSCValueExpr::Print() {
    NotImplemented("Print");
}
SQLRSSCValueExpr *SQLRSSCValueExpr::Clone(SQLCloneContext *) {
    NotImplemented("Clone");
}

// ---- SQLRSSCSearchCond ----

void SQLRSSCSearchCond::NotImplemented(const char *operation) const {
    SQL_NOT_IMPLEMENTED(ClassName(), operation);
}
void SQLRSSCSearchCond::UnexpectedMessage(const char *operation) const {
    SQL_UNEXPECTED_MESSAGE(ClassName(), operation);
}
SQLRSSCSearchCond *SQLRSSCSearchCond::Clone(SQLCloneContext *) {
    NotImplemented("Clone");
}
void SQLRSSCSearchCond::Bind(SQLRSPrepareContext *) {
    NotImplemented("Bind");
}
int SQLRSSCSearchCond::Evaluate() {
    NotImplemented("Evaluate");
}
void SQLRSSCSearchCond::Reset() {
    NotImplemented("Reset");
}
void SQLRSSCSearchCond::Estimate(double *, double *) {
    NotImplemented("Estimate");
}
void SQLRSSCSearchCond::Accept(SQLVisitor *) {
    NotImplemented("Accept");
}
void SQLRSSCSearchCond::GetColumnRefs(int, int, pSQLRSSCColumnRefList *) {
    NotImplemented("GetColumnRefs");
}
int SQLRSSCSearchCond::RejectsAllOnNullifiedCols(int, List<Interval<int>> *) {
    NotImplemented("RejectsAllOnNullifiedCols");
}
SQLRSSCSearchCond *SQLRSSCSearchCond::Optimize() {
    NotImplemented("Optimize");
}
void SQLRSSCSearchCond::AppendConjuncts(pSQLRSSCSearchCondList *conjuncts) {
    conjuncts->Append(this);
}
void SQLRSSCSearchCond::createTokenString(SQLTokenString *, int, pSQLOuterCRef2ParamList *) {
    NotImplemented("createTokenString");
}
void SQLRSSCSearchCond::createQPexprnode() {
    UnexpectedMessage("createQPexprnode");
}
void SQLRSSCSearchCond::createNatSearchCond() {
    NotImplemented("createNatSearchCond");
}
void SQLRSSCSearchCond::CRefs2ParameterRefs(int, intList *, List<SQLParameter *> *) {
    NotImplemented("CRefs2ParameterRefs");
}
void SQLRSSCSearchCond::Print() {
    NotImplemented("Print");
}

// ---- lists ----

pSQLRSSCValueExprList *SQLRSSCCloneList(pSQLRSSCValueExprList *list, SQLCloneContext *context) {
    if (list == nullptr) return nullptr;
    pSQLRSSCValueExprList *copy = new pSQLRSSCValueExprList();
    try {
        for (int more = list->First(); more; more = list->Next()) {
            SQLRSSCValueExpr *clone = (*list->Current())->Clone(context);
            try {
                copy->Append(clone);
            } catch (...) {
                delete clone;
                throw;
            }
        }
    } catch (...) {
        SQLRSSCDeleteList(copy);
        throw;
    }
    return copy;
}

void SQLRSSCDeleteList(pSQLRSSCValueExprList *list) {
    if (list == nullptr) return;
    for (int more = list->First(); more; more = list->Next()) delete *list->Current();
    delete list;
}

void SQLRSSCEstimateList(pSQLRSSCValueExprList *list, double weight, double *subqueryCost,
                         double *evaluationCost) {
    double s = 0, e = 0, factor = 1;
    for (int more = list->First(); more; more = list->Next()) {
        double es = 0, ee = 0;
        (*list->Current())->Estimate(&es, &ee);
        s += factor * es;
        e += factor * ee;
        factor = factor == 1 ? weight : factor * factor;
    }
    *subqueryCost = s;
    *evaluationCost = e;
}

void SQLRSSCPrintList(pSQLRSSCValueExprList *list) {
    if (list == nullptr) return;
    for (int more = list->First(); more; more = list->Next()) (*list->Current())->Print();
}

void SQLRSSCAcceptList(pSQLRSSCValueExprList *list, SQLVisitor *visitor) {
    if (list == nullptr) return;
    for (int more = list->First(); more; more = list->Next()) (*list->Current())->Accept(visitor);
}

void SQLRSSCEstimateConditions(pSQLRSSCSearchCondList *conditions, double weight,
                               double *subqueryCost, double *evaluationCost) {
    double s = 0, e = 0, factor = 1;
    for (int more = conditions->First(); more; more = conditions->Next()) {
        double cs = 0, ce = 0;
        (*conditions->Current())->Estimate(&cs, &ce);
        s += factor * cs;
        e += factor * ce;
        factor = factor == 1 ? weight : factor * factor;
    }
    *subqueryCost = s;
    *evaluationCost = e;
}

void SQLRSSCOptimizeAndOrder(pSQLRSSCSearchCondList *conditions) {
    struct Ranked {
        SQLRSSCSearchCond *condition;
        double subqueryCost;
        double evaluationCost;
    };
    for (int more = conditions->First(); more; more = conditions->Next())
        conditions->SetCurrent((*conditions->Current())->Optimize());
    Array<Ranked> ranked;
    for (int more = conditions->First(); more; more = conditions->Next()) {
        Ranked r{*conditions->Current(), 0, 0};
        r.condition->Estimate(&r.subqueryCost, &r.evaluationCost);
        ranked.Append(r);
    }
    if (ranked.Count() < 2) return;
    Ranked *begin = &ranked[0];
    std::sort(begin, begin + ranked.Count(), [](const Ranked &a, const Ranked &b) {
        if (a.subqueryCost != b.subqueryCost) return a.subqueryCost < b.subqueryCost;
        return a.evaluationCost < b.evaluationCost;
    });
    int i = 0;
    for (int more = conditions->First(); more; more = conditions->Next())
        conditions->SetCurrent(ranked[i++].condition);
}
