/*
 * Two visitors over row source trees: one decides whether a tree can run on a target database
 * instance, the other gathers referenced parameters. The checks here only ever clear result_, so
 * one objection settles the answer whatever the visiting order.
 */
#include "db/lib/sql/VTNode/SQLDBInstanceVisitors.h"

#include "db/lib/sql/RowSource/SC/SQLRSSCCase.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCTextContent.h"
#include "db/lib/sql/RowSource/SQLDBInstance.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"

void SQLOperatesOnThisDBInstanceVisitor::VisitNetFetch(SQLRSNetFetch *fetch) {
    if (!fetch->OperatesOnDBInstance(target_)) result_ = 0;
}

void SQLOperatesOnThisDBInstanceVisitor::VisitCloner(SQLRSCloner *) {
    result_ = 0;
}

// The company comes from the node and the table name is fixed, so the outcome depends on where
// that company's zttxt010 lives.
void SQLOperatesOnThisDBInstanceVisitor::VisitTextContent(SQLRSSCTextContent *textContent) {
    SQLDBInstance textTable(textContent->GetCompany(), "zttxt010");
    if (!textTable.IsSame(*target_)) result_ = 0;
}

namespace {

// 1 when the driver can hold the expression's value as one single-language value.
int SingleValue(SQLRSSCValueExpr *expression) {
    // An absent operand or ELSE raises no objection.
    if (expression == nullptr) return 1;
    SQLColumnDescriptor d;
    expression->GetColumnDescriptor(&d);
    // Both conditions must hold: a depth of 2 fails for every type, and ZSQL_ML_STRING fails even
    // at depth 1.
    return d.GetDepth() <= 1 && d.GetType() != ZSQL_ML_STRING;
}

}  // namespace

void SQLOperatesOnThisDBInstanceVisitor::VisitCase(SQLRSSCCase *expression) {
    if (!SingleValue(expression->GetOperand()) || !SingleValue(expression->GetElse())) result_ = 0;
    SQLRSSCCase::WhenClauseList *clauses = expression->GetClauses();
    // Only the result of each WHEN clause is tested here, not its condition.
    for (int more = clauses->First(); more; more = clauses->Next())
        if (!SingleValue((*clauses->Current())->result)) result_ = 0;
}

// Appends once per reference, with no check here for a parameter already gathered.
void SQLGetParametersVisitor::VisitParameterRef(SQLRSSCParameterRef *reference) {
    parameters_.Append(reference->GetParameter());
}
