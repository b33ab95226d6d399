/*
 * Carries the conditional expressions through name resolution, type and array checks, casting,
 * copying, tracing and the building of runtime expressions. The base class holds the walks that
 * the kinds share and skips null parts; each kind hands CloneParts and CreateParts the constructor
 * to use and lays out its own trace. Steps that may replace a child node store the returned
 * pointer back into the tree. GetDepth and AddTypes move the clause list's cursor too, so neither
 * may be called on a CASE while its own clauses are being walked.
 */
#include "db/lib/sql/VTSC/SQLVTSCCase.h"

#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCCase.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"
#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"

namespace {

// The compatibility join of two result type sets.
SQLTypeSet Join(SQLTypeSet a, SQLTypeSet b) {
    // The join changes its left side, so the sets come in by value and the caller's stay as they
    // were. {INTEGER} with {REAL} gives {REAL}; {INTEGER} with {STRING} gives an empty set, which
    // callers report as a type conflict.
    a.IntersectWithPromotion(b);
    return a;
}

// Ends the current trace line unless it is empty.
void LineEnd() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (!trace.AtLineStart()) trace.EndLine();
}

void DeleteRuntimeClauses(SQLRSSCCase::WhenClauseList *clauses) {
    if (clauses == nullptr) return;
    for (int more = clauses->First(); more; more = clauses->Next()) delete *clauses->Current();
    delete clauses;
}

}  // namespace

// ---- clauses ----

SQLVTSCCaseWhenClause::~SQLVTSCCaseWhenClause() {
    delete whenValue;
    delete whenCondition;
    delete result;
}

SQLVTSCCaseWhenClause *SQLVTSCCaseWhenClause::Clone() const {
    std::unique_ptr<SQLVTSCValueExpr> value(whenValue != nullptr ? whenValue->Clone() : nullptr);
    std::unique_ptr<SQLVTSCSearchCond> condition(whenCondition != nullptr ? whenCondition->Clone()
                                                                          : nullptr);
    std::unique_ptr<SQLVTSCValueExpr> copy(result != nullptr ? result->Clone() : nullptr);
    // The part that is present picks the constructor; with neither, the clause is a COALESCE
    // argument. The guards let go only after the new clause exists, so a failed allocation still
    // frees the copies.
    SQLVTSCCaseWhenClause *clause =
        value != nullptr       ? new SQLVTSCCaseWhenClause(value.get(), copy.get())
        : condition != nullptr ? new SQLVTSCCaseWhenClause(condition.get(), copy.get())
                               : new SQLVTSCCaseWhenClause(copy.get());
    value.release();
    condition.release();
    copy.release();
    clause->lineNumber = lineNumber;
    return clause;
}

SQLVTSCCaseWhenClauseList::~SQLVTSCCaseWhenClauseList() {
    for (int more = list_.First(); more; more = list_.Next()) delete *list_.Current();
}

void SQLVTSCCaseWhenClauseList::Append(SQLVTSCCaseWhenClause *clause) {
    // The clause belongs to the list from the call on, even if the append fails, which lets
    // CloneParts pass a fresh clone straight in without guarding it.
    try {
        list_.Append(clause);
    } catch (...) {
        delete clause;
        throw;
    }
}

// ---- SQLVTSCCase ----

SQLVTSCCase::SQLVTSCCase(SQLVTSCValueExpr *operand, SQLVTSCCaseWhenClauseList *clauses,
                         SQLVTSCValueExpr *elseResult)
    : operand_(operand), clauses_(clauses), else_(elseResult) {}

SQLVTSCCase::~SQLVTSCCase() {
    delete operand_;
    delete clauses_;
    delete else_;
}

SQLVTSCValueExpr *SQLVTSCCase::Cast(int type, int) {
    // Only the results and the ELSE can become the value of the CASE, so only they are cast here;
    // the operand and WHEN values get their type in SQLVTSCSimpleCase::CheckTypes. Cast may delete
    // the old node and return another, as SQLVTSCCast does, so the returned pointer must replace
    // the stored one.
    for (SQLVTSCCaseWhenClause *c = clauses_->First(); c != nullptr; c = clauses_->Next())
        if (c->result != nullptr) c->result = c->result->Cast(type, 1);
    if (else_ != nullptr) else_ = else_->Cast(type, 1);
    return this;
}

void SQLVTSCCase::AddTypes(SQLTypeSet &set) {
    SQLTypeSet combined(0);
    bool started = false;
    auto take = [&](SQLVTSCValueExpr *result) {
        SQLTypeSet types(0);
        result->AddTypes(types);
        // The first set is taken as it is, because a join with the empty start value would leave
        // nothing. Results {INTEGER}, NULL and {REAL} give {INTEGER}, then no change, then {REAL}.
        combined = started ? Join(combined, types) : types;
        started = true;
    };
    for (SQLVTSCCaseWhenClause *c = clauses_->First(); c != nullptr; c = clauses_->Next())
        if (c->result != nullptr) take(c->result);
    if (else_ != nullptr) take(else_);
    // Also reached when every result is null and there is no ELSE: nothing was taken, so the set
    // is still empty and the CASE fails.
    if (combined.IsEmpty())
        throw SQLExSyntaxError(
            "42T27",
            ::String("Type conflict on result expressions of ") + GetName() + " expression",
            lineNumber);
    set.Add(combined.Bits());
}

void SQLVTSCCase::MapColumnIds(int level, SQLColumnIdMappingList *shifts) {
    if (operand_ != nullptr) operand_->MapColumnIds(level, shifts);
    for (SQLVTSCCaseWhenClause *c = clauses_->First(); c != nullptr; c = clauses_->Next()) {
        if (c->whenValue != nullptr) c->whenValue->MapColumnIds(level, shifts);
        if (c->whenCondition != nullptr) c->whenCondition->MapColumnIds(level, shifts);
        if (c->result != nullptr) c->result->MapColumnIds(level, shifts);
    }
    if (else_ != nullptr) else_->MapColumnIds(level, shifts);
}

SQLVTSCValueExpr *SQLVTSCCase::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo,
                                                   int flags, SQLWhereUsedFunc whereUsed, int) {
    // The operand and WHEN parts are only compared or tested, while a result becomes the value of
    // the CASE and keeps the caller's flags. With flags 0x201 the former get 0x001 and the results
    // 0x201.
    const int reduced = flags & ~kSQLVTMapWholeMLValue;
    // Name resolution may hand back another node, as ENUM_DESCRIPTION does when it becomes a
    // simple CASE, so each expression pointer is stored again. A WHEN condition is resolved in
    // place and keeps its pointer.
    if (operand_ != nullptr)
        operand_ = operand_->MapColumnNamesToIds(scope, parseInfo, reduced, whereUsed, 1);
    for (SQLVTSCCaseWhenClause *c = clauses_->First(); c != nullptr; c = clauses_->Next()) {
        if (c->whenValue != nullptr)
            c->whenValue =
                c->whenValue->MapColumnNamesToIds(scope, parseInfo, reduced, whereUsed, 1);
        else if (c->whenCondition != nullptr)
            c->whenCondition->MapColumnNamesToIds(scope, parseInfo, reduced, whereUsed);
        if (c->result != nullptr)
            c->result = c->result->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed, 1);
    }
    if (else_ != nullptr) else_ = else_->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed, 1);
    return this;
}

int SQLVTSCCase::GetDepth() {
    // One present result can speak for the rest, because CheckArrays demands the same depth of
    // them all. With no present result there is no depth to report, hence -1.
    if (else_ != nullptr) return else_->GetDepth();
    for (SQLVTSCCaseWhenClause *c = clauses_->First(); c != nullptr; c = clauses_->Next())
        if (c->result != nullptr) return c->result->GetDepth();
    return -1;
}

int SQLVTSCCase::IsEqualTo(SQLVTSCCase *other) {
    // One override serves all three kinds, so the name tells them apart; wrapping it in String
    // compares the text and not the addresses.
    if (::String(other->GetName()) != ::String(GetName())) return 0;
    if (!ExprEqual(operand_, other->operand_)) return 0;
    if (clauses_->Count() != other->clauses_->Count()) return 0;
    SQLVTSCCaseWhenClause *b = other->clauses_->First();
    for (SQLVTSCCaseWhenClause *a = clauses_->First(); a != nullptr;
         a = clauses_->Next(), b = other->clauses_->Next()) {
        // Conditions are not compared, so a searched CASE with a WHEN condition is unequal even to
        // its own clone.
        if (a->whenCondition != nullptr || b->whenCondition != nullptr) return 0;
        if (!ExprEqual(a->whenValue, b->whenValue)) return 0;
        if (!ExprEqual(a->result, b->result)) return 0;
    }
    return ExprEqual(else_, other->else_);
}

void SQLVTSCCase::CheckTypes() {
    if (operand_ != nullptr) operand_->CheckTypes();
    for (SQLVTSCCaseWhenClause *c = clauses_->First(); c != nullptr; c = clauses_->Next()) {
        if (c->whenValue != nullptr) c->whenValue->CheckTypes();
        if (c->whenCondition != nullptr) c->whenCondition->CheckTypes();
        if (c->result != nullptr) c->result->CheckTypes();
    }
    if (else_ != nullptr) else_->CheckTypes();
}

void SQLVTSCCase::CheckArrays() {
    if (operand_ != nullptr) operand_->CheckArrays();
    for (SQLVTSCCaseWhenClause *c = clauses_->First(); c != nullptr; c = clauses_->Next()) {
        if (c->whenValue != nullptr) c->whenValue->CheckArrays();
        if (c->whenCondition != nullptr) c->whenCondition->CheckArrays();
        if (c->result != nullptr) c->result->CheckArrays();
    }
    if (else_ != nullptr) else_->CheckArrays();

    // The 0 is never a real operand's depth: without an operand there are no WHEN values either,
    // so the comparison below is not reached.
    const int operandDepth = operand_ != nullptr ? operand_->GetDepth() : 0;
    const ::String results = ::String("All result expressions of a ") + GetName() +
                             " expression must be non-array values or array values of the same "
                             "depth";
    // The first present result sets the depth and later ones are held to it. With depths 1, NULL
    // and 2, the first fixes 1, the NULL is skipped and the third raises 42I48 at its clause's
    // line. If every THEN is NULL, the ELSE has nothing to differ from.
    bool fixed = false;
    int resultDepth = 0;
    for (SQLVTSCCaseWhenClause *c = clauses_->First(); c != nullptr; c = clauses_->Next()) {
        if (c->whenValue != nullptr && c->whenValue->GetDepth() != operandDepth)
            throw SQLExSyntaxError("42I48",
                                   ::String("The CASE operand of a ") + GetName() +
                                       " expression and all WHEN operands must be non-array "
                                       "values or array values of the same depth",
                                   c->lineNumber);
        if (c->result == nullptr) continue;
        if (!fixed) {
            resultDepth = c->result->GetDepth();
            fixed = true;
        } else if (c->result->GetDepth() != resultDepth) {
            throw SQLExSyntaxError("42I48", results, c->lineNumber);
        }
    }
    if (else_ != nullptr && fixed && else_->GetDepth() != resultDepth)
        throw SQLExSyntaxError("42I48", results, else_->lineNumber);
}

// Defined here and not in the header, so only code in this file can instantiate it. `make` gets
// plain pointers and may own them only once it returns; if it throws, the guards delete the
// copies. A part that `make` ignores must be null, or the releases would lose it.
template <class Make>
SQLVTSCValueExpr *SQLVTSCCase::CloneParts(Make make) {
    std::unique_ptr<SQLVTSCValueExpr> operand(operand_ != nullptr ? operand_->Clone() : nullptr);
    std::unique_ptr<SQLVTSCCaseWhenClauseList> clauses(new SQLVTSCCaseWhenClauseList());
    for (SQLVTSCCaseWhenClause *c = clauses_->First(); c != nullptr; c = clauses_->Next())
        clauses->Append(c->Clone());
    std::unique_ptr<SQLVTSCValueExpr> elseResult(else_ != nullptr ? else_->Clone() : nullptr);
    SQLVTSCValueExpr *copy = make(operand.get(), clauses.get(), elseResult.get());
    operand.release();
    clauses.release();
    elseResult.release();
    copy->lineNumber = lineNumber;
    return copy;
}

// The finished parts sit in three outer pointers that start null, so the handler can clean up
// whichever step failed. `make` runs inside the try, so it must own nothing when it throws.
template <class Make>
SQLRSSCValueExpr *SQLVTSCCase::CreateParts(Make make) {
    SQLRSSCValueExpr *operand = nullptr, *elseResult = nullptr;
    SQLRSSCCase::WhenClauseList *clauses = nullptr;
    try {
        if (operand_ != nullptr) operand = operand_->CreateRSSC();
        clauses = new SQLRSSCCase::WhenClauseList();
        for (SQLVTSCCaseWhenClause *c = clauses_->First(); c != nullptr; c = clauses_->Next()) {
            // The parts of the clause in hand need guards of their own, since the handler below
            // reaches only clauses already in the list.
            std::unique_ptr<SQLRSSCValueExpr> value(
                c->whenValue != nullptr ? c->whenValue->CreateRSSC() : nullptr);
            std::unique_ptr<SQLRSSCSearchCond> condition(
                c->whenCondition != nullptr ? c->whenCondition->CreateRSSC() : nullptr);
            std::unique_ptr<SQLRSSCValueExpr> result(c->result != nullptr ? c->result->CreateRSSC()
                                                                          : nullptr);
            std::unique_ptr<SQLRSSCCase::WhenClause> clause(
                new SQLRSSCCase::WhenClause(value.get(), condition.get(), result.get()));
            value.release();
            condition.release();
            result.release();
            clauses->Append(clause.get());
            clause.release();
        }
        if (else_ != nullptr) elseResult = else_->CreateRSSC();
        return make(operand, clauses, elseResult);
    } catch (...) {
        delete operand;
        DeleteRuntimeClauses(clauses);
        delete elseResult;
        throw;
    }
}

void SQLVTSCCase::PrintClauses() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    for (SQLVTSCCaseWhenClause *c = clauses_->First(); c != nullptr; c = clauses_->Next()) {
        trace << "WHEN ";
        if (c->whenValue != nullptr) c->whenValue->Print();
        if (c->whenCondition != nullptr) c->whenCondition->Print();
        trace << " THEN ";
        if (c->result != nullptr)
            c->result->Print();
        else
            trace << "NULL";
        LineEnd();
    }
    trace << "ELSE ";
    if (else_ != nullptr)
        else_->Print();
    else
        trace << "NULL";
    LineEnd();
}

// ---- the three kinds ----

SQLVTSCValueExpr *SQLVTSCSimpleCase::Clone() {
    return CloneParts([](SQLVTSCValueExpr *operand, SQLVTSCCaseWhenClauseList *clauses,
                         SQLVTSCValueExpr *elseResult) -> SQLVTSCValueExpr * {
        return new SQLVTSCSimpleCase(operand, clauses, elseResult);
    });
}

SQLRSSCValueExpr *SQLVTSCSimpleCase::CreateRSSC() {
    return CreateParts([](SQLRSSCValueExpr *operand, SQLRSSCCase::WhenClauseList *clauses,
                          SQLRSSCValueExpr *elseResult) -> SQLRSSCValueExpr * {
        return new SQLRSSCSimpleCase(operand, clauses, elseResult);
    });
}

void SQLVTSCSimpleCase::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "SimpleCase(";
    trace.EndLine();
    trace.Indent();
    trace << "CASE ";
    operand_->Print();
    LineEnd();
    PrintClauses();
    trace.Unindent();
    trace << ")";
}

void SQLVTSCSimpleCase::CheckTypes() {
    // The base checks come first, so that nested simple CASEs have settled their own operands
    // before types are read here. The operand and every WHEN value must be present, as neither is
    // tested for null.
    SQLVTSCCase::CheckTypes();
    const SQLTypeSet operandTypes = operand_->GetTypes();
    SQLTypeSet whenTypes(SQLTypeSet::kAll);
    for (SQLVTSCCaseWhenClause *c = clauses_->First(); c != nullptr; c = clauses_->Next()) {
        const SQLTypeSet valueTypes = c->whenValue->GetTypes();
        // Trying each WHEN value alone lets the error point to the one that conflicts. That is not
        // enough: an operand of {INTEGER, STRING} agrees with WHEN {INTEGER} and with WHEN
        // {STRING}, yet no single type fits all three, which is left to the check on the joined
        // set.
        if (Join(valueTypes, operandTypes).IsEmpty())
            throw SQLExSyntaxError(
                "42T27", "When operand is not comparable with case operand in case expression",
                c->whenValue->lineNumber);
        whenTypes = Join(whenTypes, valueTypes);
    }
    int32_t type = 0;
    if (!SQLVTSCSearchCond::ResolveComparisonType(operandTypes, whenTypes, &type))
        throw SQLExSyntaxError(
            "42T27", "Case operand is not comparable with each when operand in case expression",
            operand_->lineNumber);
    // The casts wait until both checks have passed, so neither error above leaves some WHEN values
    // cast and others not.
    for (SQLVTSCCaseWhenClause *c = clauses_->First(); c != nullptr; c = clauses_->Next())
        c->whenValue = c->whenValue->Cast(type, 1);
    operand_ = operand_->Cast(type, 1);
}

SQLVTSCValueExpr *SQLVTSCSearchedCase::Clone() {
    return CloneParts([](SQLVTSCValueExpr *, SQLVTSCCaseWhenClauseList *clauses,
                         SQLVTSCValueExpr *elseResult) -> SQLVTSCValueExpr * {
        return new SQLVTSCSearchedCase(clauses, elseResult);
    });
}

SQLRSSCValueExpr *SQLVTSCSearchedCase::CreateRSSC() {
    return CreateParts([](SQLRSSCValueExpr *, SQLRSSCCase::WhenClauseList *clauses,
                          SQLRSSCValueExpr *elseResult) -> SQLRSSCValueExpr * {
        return new SQLRSSCSearchedCase(clauses, elseResult);
    });
}

void SQLVTSCSearchedCase::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "SearchedCase(";
    trace.EndLine();
    trace.Indent();
    // The line stays open, so PrintClauses puts the first WHEN right after CASE.
    trace << "CASE ";
    PrintClauses();
    trace.Unindent();
    trace << ")";
}

SQLVTSCValueExpr *SQLVTSCCoalesce::Clone() {
    return CloneParts(
        [](SQLVTSCValueExpr *, SQLVTSCCaseWhenClauseList *clauses,
           SQLVTSCValueExpr *) -> SQLVTSCValueExpr * { return new SQLVTSCCoalesce(clauses); });
}

SQLRSSCValueExpr *SQLVTSCCoalesce::CreateRSSC() {
    return CreateParts(
        [](SQLRSSCValueExpr *, SQLRSSCCase::WhenClauseList *clauses,
           SQLRSSCValueExpr *) -> SQLRSSCValueExpr * { return new SQLRSSCCoalesce(clauses); });
}

void SQLVTSCCoalesce::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "COALESCE(";
    trace.EndLine();
    trace.Indent();
    // PrintClauses does not fit here, since these clauses have no WHEN part and there is no ELSE
    // to show.
    for (SQLVTSCCaseWhenClause *c = clauses_->First(); c != nullptr; c = clauses_->Next()) {
        if (c->result != nullptr) c->result->Print();
        LineEnd();
    }
    trace.Unindent();
    trace << ")";
}
