#include "db/lib/sql/RowSource/SC/SQLRSSCCase.h"

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLRefusal.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"
#include "db/lib/sql/Common/SQLVisitor.h"

namespace {

bool Tracing() {
    return SQLTraceStream::Instance().Flags() != 0;
}

void NewLine() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (trace.Flags() != 0 && !trace.AtLineStart()) trace.EndLine();
}

void DeleteClauses(SQLRSSCCase::WhenClauseList *clauses) {
    if (clauses == nullptr) return;
    for (int more = clauses->First(); more; more = clauses->Next()) delete *clauses->Current();
    delete clauses;
}

}  // namespace

SQLRSSCCase::WhenClause::~WhenClause() {
    delete value;
    delete condition;
    delete result;
}

SQLRSSCCase::WhenClause *SQLRSSCCase::WhenClause::Clone(SQLCloneContext *context) const {
    SQLRSSCValueExpr *v = nullptr, *r = nullptr;
    SQLRSSCSearchCond *c = nullptr;
    try {
        if (value != nullptr) v = value->Clone(context);
        if (condition != nullptr) c = condition->Clone(context);
        if (result != nullptr) r = result->Clone(context);
        return new WhenClause(v, c, r);
    } catch (...) {
        delete v;
        delete c;
        delete r;
        throw;
    }
}

SQLRSSCCase::SQLRSSCCase(SQLRSSCValueExpr *operand, WhenClauseList *clauses,
                         SQLRSSCValueExpr *elseResult)
    : operand_(operand),
      clauses_(clauses),
      else_(elseResult),
      boundOperand_(nullptr),
      boundElse_(nullptr),
      resultType_(0),
      resultDepth_(1),
      resultLength_(0),
      resultMultibyte_(0),
      resultKind_(1),
      resultNullability_(1) {}

SQLRSSCCase::~SQLRSSCCase() {
    delete operand_;
    DeleteClauses(clauses_);
    delete else_;
}

void SQLRSSCCase::Accept(SQLVisitor *visitor) {
    if (visitor->DescendIntoCase()) {
        if (operand_ != nullptr) operand_->Accept(visitor);
        for (int more = clauses_->First(); more; more = clauses_->Next()) {
            WhenClause *clause = *clauses_->Current();
            if (clause->value != nullptr) clause->value->Accept(visitor);
            if (clause->condition != nullptr) clause->condition->Accept(visitor);
            if (clause->result != nullptr) clause->result->Accept(visitor);
        }
        if (else_ != nullptr) else_->Accept(visitor);
    }
    visitor->VisitCase(this);
}

void SQLRSSCCase::createQPoperand() {
    SQL_UNEXPECTED_MESSAGE("SQLRSSCCase", "createQPoperand");
}

SQLRSSCValueExpr *SQLRSSCCase::Clone(SQLCloneContext *) {
    throw SQLException("QP000", 215, "Unexpected message SQLRSCase::Clone");
}

template <class Make>
SQLRSSCValueExpr *SQLRSSCCase::CloneParts(SQLCloneContext *context, Make make) {
    SQLRSSCValueExpr *operand = nullptr, *elseResult = nullptr;
    WhenClauseList *clauses = nullptr;
    try {
        if (operand_ != nullptr) operand = operand_->Clone(context);
        clauses = new WhenClauseList();
        for (int more = clauses_->First(); more; more = clauses_->Next()) {
            WhenClause *clause = (*clauses_->Current())->Clone(context);
            try {
                clauses->Append(clause);
            } catch (...) {
                delete clause;
                throw;
            }
        }
        if (else_ != nullptr) elseResult = else_->Clone(context);
        return make(operand, clauses, elseResult);
    } catch (...) {
        delete operand;
        DeleteClauses(clauses);
        delete elseResult;
        throw;
    }
}

void SQLRSSCCase::PrintClauses() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    for (int more = clauses_->First(); more; more = clauses_->Next()) {
        WhenClause *clause = *clauses_->Current();
        NewLine();
        trace << "WHEN ";
        if (clause->value != nullptr) clause->value->Print();
        if (clause->condition != nullptr) clause->condition->Print();
        trace << " THEN ";
        if (clause->result != nullptr)
            clause->result->Print();
        else
            trace << "NULL";
    }
    NewLine();
    trace << "ELSE ";
    if (else_ != nullptr)
        else_->Print();
    else
        trace << "NULL";
    NewLine();
}

SQLRSSCValueExpr *SQLRSSCSimpleCase::Clone(SQLCloneContext *context) {
    return CloneParts(context,
                      [](SQLRSSCValueExpr *operand, WhenClauseList *clauses,
                         SQLRSSCValueExpr *elseResult) -> SQLRSSCValueExpr * {
                          return new SQLRSSCSimpleCase(operand, clauses, elseResult);
                      });
}

void SQLRSSCSimpleCase::Print() {
    if (!Tracing()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "SimpleCase(";
    trace.EndLine();
    trace << "CASE ";
    operand_->Print();
    PrintClauses();
    trace << ")";
}

SQLRSSCValueExpr *SQLRSSCSearchedCase::Clone(SQLCloneContext *context) {
    return CloneParts(context,
                      [](SQLRSSCValueExpr *, WhenClauseList *clauses,
                         SQLRSSCValueExpr *elseResult) -> SQLRSSCValueExpr * {
                          return new SQLRSSCSearchedCase(clauses, elseResult);
                      });
}

void SQLRSSCSearchedCase::Print() {
    if (!Tracing()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "SearchedCase(";
    PrintClauses();
    trace << ")";
}

SQLRSSCValueExpr *SQLRSSCCoalesce::Clone(SQLCloneContext *context) {
    return CloneParts(
        context,
        [](SQLRSSCValueExpr *, WhenClauseList *clauses, SQLRSSCValueExpr *) -> SQLRSSCValueExpr * {
            return new SQLRSSCCoalesce(clauses);
        });
}

void SQLRSSCCoalesce::Print() {
    if (!Tracing()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "Coalesce(";
    trace.EndLine();
    for (int more = clauses_->First(); more; more = clauses_->Next()) {
        WhenClause *clause = *clauses_->Current();
        if (clause->result != nullptr) clause->result->Print();
        NewLine();
    }
    trace << ")";
}
