// Binding, evaluation, typing and the null analysis of the runtime CASE expressions.
#include <cstdint>

#include "db/lib/sql/RowSource/SC/SQLRSSCCase.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"

namespace {

// Type codes are single bits, so one integer can hold a set of types and ComputeDescriptor can
// intersect such sets with a bitwise AND.
constexpr int32_t kReal = 4, kInteger = 1, kString = 2, kMLString = 512;

// Adds w times the pair of `expression` (or `absent` when there is none) to (s, e).
void AddWeighted(SQLRSSCValueExpr *expression, double w, double absentCost, double *s, double *e) {
    // An absent expression adds evaluation cost only. Estimate passes 1 for a missing result or
    // ELSE, where a NULL still has to be stored.
    if (expression == nullptr) {
        *e += w * absentCost;
        return;
    }
    double es = 0, ee = 0;
    expression->Estimate(&es, &ee);
    *s += w * es;
    *e += w * ee;
}

}  // namespace

void SQLRSSCCase::Estimate(double *subqueryCost, double *evaluationCost) {
    double s = 0, e = 1;
    if (operand_ != nullptr) AddWeighted(operand_, 1, 0, &s, &e);
    // The weight falls by f after each clause, as later tests run only when earlier ones did not
    // match. With two clauses f is 1/3: the tests weigh 1 and 2/3, their results 1/3 and 2/9, and
    // ELSE weighs 1/9.
    const double f = 1.0 / (clauses_->Count() + 1);
    double w = 1;
    for (int more = clauses_->First(); more; more = clauses_->Next()) {
        WhenClause *c = *clauses_->Current();
        if (c->value != nullptr) {
            AddWeighted(c->value, w, 0, &s, &e);
        } else if (c->condition != nullptr) {
            double cs = 0, ce = 0;
            c->condition->Estimate(&cs, &ce);
            s += w * cs;
            e += w * ce;
        }
        AddWeighted(c->result, w * f, 1, &s, &e);
        w -= f;
    }
    AddWeighted(else_, w * f, 1, &s, &e);
    *subqueryCost = s;
    *evaluationCost = e;
}

void SQLRSSCCase::GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) {
    if (operand_ != nullptr) operand_->GetColumnRefs(levelOffset, mode, columnRefs);
    for (int more = clauses_->First(); more; more = clauses_->Next()) {
        WhenClause *c = *clauses_->Current();
        if (c->value != nullptr) c->value->GetColumnRefs(levelOffset, mode, columnRefs);
        if (c->condition != nullptr) c->condition->GetColumnRefs(levelOffset, mode, columnRefs);
        if (c->result != nullptr) c->result->GetColumnRefs(levelOffset, mode, columnRefs);
    }
    if (else_ != nullptr) else_->GetColumnRefs(levelOffset, mode, columnRefs);
}

// Joins the descriptors of all result branches into the result fields. The first branch present
// seeds type, length, depth and kind; later ones adjust these, except the depth, which stays that
// of the first.
void SQLRSSCCase::ComputeDescriptor() {
    int32_t bits = 0, length = 0, depth = 1, kind = 1, multibyte = 0, nullability = 1;
    bool first = true;
    auto take = [&](SQLRSSCValueExpr *branch) {
        // An absent branch yields NULL: it marks the result nullable but gives no type, so `first`
        // stays set for the next branch.
        if (branch == nullptr) {
            nullability = 2;
            return;
        }
        SQLColumnDescriptor d;
        branch->GetColumnDescriptor(&d);
        const int32_t t = d.GetType();
        if (first) {
            bits = t;
            length = d.GetLength();
            depth = d.GetDepth();
            kind = d.GetKind();
            first = false;
        } else {
            int32_t joined = bits & t;
            // These pairs share no bit, yet they join to the wider type: kInteger & kReal is 0,
            // and adding kReal gives 4. Unrelated types such as kInteger and kString stay at 0.
            if (((bits & kInteger) && (t & kReal)) || ((bits & kReal) && (t & kInteger)))
                joined |= kReal;
            if (((bits & kString) && (t & kMLString)) || ((bits & kMLString) && (t & kString)))
                joined |= kMLString;
            bits = joined;
            if (d.GetKind() > kind) kind = d.GetKind();
            if (d.GetLength() != length) {
                // Differing lengths set kind 3 and keep the larger length. The unsigned comparison
                // makes a negative length the largest: -1 counts as 4294967295 and beats 100.
                kind = 3;
                if (static_cast<uint32_t>(d.GetLength()) > static_cast<uint32_t>(length))
                    length = d.GetLength();
            }
        }
        if (d.IsMultibyte()) multibyte = 1;
        nullability = MergeNullability(nullability, d.GetNullability());
    };
    for (int more = clauses_->First(); more; more = clauses_->Next())
        take((*clauses_->Current())->result);
    // No ELSE (COALESCE included) counts as a NULL branch.
    take(else_);
    // The type is settled only when exactly one bit is left: 4 & 3 is 0, so 4 is kept, while 6 & 5
    // is 4, so 6 becomes type 0. CopyBranch then copies values without a cast.
    resultType_ = bits != 0 && (bits & (bits - 1)) == 0 ? bits : 0;
    resultLength_ = length;
    resultDepth_ = depth;
    resultKind_ = kind;
    resultMultibyte_ = multibyte;
    resultNullability_ = nullability;
}

void SQLRSSCCase::GetColumnDescriptor(SQLColumnDescriptor *descriptor) {
    // Type 0 also stands for "not computed yet", so a CASE whose type stays open computes its
    // descriptor again at each call.
    if (resultType_ == 0) ComputeDescriptor();
    *descriptor = SQLColumnDescriptor(nullptr, resultType_, resultLength_, resultMultibyte_,
                                      resultKind_, resultNullability_, resultDepth_);
}

// Answers 1 for certainly not NULL, 2 for certainly NULL and 4 for either, by working out which
// branches Evaluate could reach while the given columns are NULL. A certainly NULL operand matches
// no clause and leaves only ELSE.
int SQLRSSCCase::IsNullOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    auto elseAnswer = [&]() {
        return else_ != nullptr ? else_->IsNullOnNullifiedCols(level, nullifiedColumns) : 2;
    };
    if (operand_ != nullptr && operand_->IsNullOnNullifiedCols(level, nullifiedColumns) == 2)
        return elseAnswer();
    bool anyMatch = false, someNull = false, someNotNull = false;
    for (int more = clauses_->First(); more; more = clauses_->Next()) {
        WhenClause *c = *clauses_->Current();
        if (c->value != nullptr && c->value->IsNullOnNullifiedCols(level, nullifiedColumns) == 2)
            continue;
        // The call returns the set of possible outcomes. A condition that cannot be TRUE never
        // selects its result, so the clause must not influence the answer.
        if (c->condition != nullptr &&
            (c->condition->RejectsAllOnNullifiedCols(level, nullifiedColumns) & SQL_TRUE) == 0)
            continue;
        anyMatch = true;
        const int answer =
            c->result != nullptr ? c->result->IsNullOnNullifiedCols(level, nullifiedColumns) : 2;
        if (answer == 2 || answer == 4) someNull = true;
        if (answer == 1 || answer == 4) someNotNull = true;
    }
    if (!anyMatch) return elseAnswer();
    // The remaining clauses might still not match, so ELSE has to agree: NULL results with a
    // non-NULL ELSE give 4, and so do non-NULL results without an ELSE.
    if (!someNotNull) return else_ == nullptr || elseAnswer() == 2 ? 2 : 4;
    if (!someNull) return else_ != nullptr && elseAnswer() == 1 ? 1 : 4;
    return 4;
}

// One argument that is certainly not NULL settles the answer wherever it stands: argument answers
// 4, 1 give 1, while 4, 2 give 4 and 2, 2 give 2. No arguments give 2.
int SQLRSSCCoalesce::IsNullOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    bool allNull = true;
    for (int more = clauses_->First(); more; more = clauses_->Next()) {
        WhenClause *c = *clauses_->Current();
        const int answer =
            c->result != nullptr ? c->result->IsNullOnNullifiedCols(level, nullifiedColumns) : 2;
        if (answer == 1) return 1;
        if (answer != 2) allNull = false;
    }
    return allNull ? 2 : 4;
}

void SQLRSSCCase::Optimize() {
    if (operand_ != nullptr) operand_->Optimize();
    for (int more = clauses_->First(); more; more = clauses_->Next()) {
        WhenClause *c = *clauses_->Current();
        if (c->value != nullptr) c->value->Optimize();
        if (c->condition != nullptr) c->condition = c->condition->Optimize();
        if (c->result != nullptr) c->result->Optimize();
    }
    if (else_ != nullptr) else_->Optimize();
}

// Keeps the store that each part's Bind returns; Evaluate later runs the part and reads its value
// from there, so Bind must come first.
SQLValueStore *SQLRSSCCase::Bind(SQLRSPrepareContext *context) {
    boundOperand_ = operand_ != nullptr ? operand_->Bind(context) : nullptr;
    for (int more = clauses_->First(); more; more = clauses_->Next()) {
        WhenClause *c = *clauses_->Current();
        c->boundValue = c->value != nullptr ? c->value->Bind(context) : nullptr;
        if (c->condition != nullptr) c->condition->Bind(context);
        c->boundResult = c->result != nullptr ? c->result->Bind(context) : nullptr;
    }
    boundElse_ = else_ != nullptr ? else_->Bind(context) : nullptr;
    if (resultType_ == 0) ComputeDescriptor();
    // An array result gets its elements here, once the depth is known; SetNullResult and
    // CopyBranch fill only elements that already exist.
    if (resultDepth_ > 1) value_.SetArray(resultDepth_);
    return &value_;
}

void SQLRSSCCase::Reset() {
    if (operand_ != nullptr) operand_->Reset();
    for (int more = clauses_->First(); more; more = clauses_->Next()) {
        WhenClause *c = *clauses_->Current();
        if (c->value != nullptr) c->value->Reset();
        if (c->condition != nullptr) c->condition->Reset();
        if (c->result != nullptr) c->result->Reset();
    }
    if (else_ != nullptr) else_->Reset();
}

// Value expressions may return a replacement, which is stored back; conditions rewrite themselves.
// The stores kept by Bind are not refreshed, so a replaced part needs a new Bind before
// evaluation.
SQLRSSCValueExpr *SQLRSSCCase::CRefs2ParameterRefs(int level, intList *columnIds,
                                                   List<SQLParameter *> *parameters) {
    if (operand_ != nullptr) operand_ = operand_->CRefs2ParameterRefs(level, columnIds, parameters);
    for (int more = clauses_->First(); more; more = clauses_->Next()) {
        WhenClause *c = *clauses_->Current();
        if (c->value != nullptr)
            c->value = c->value->CRefs2ParameterRefs(level, columnIds, parameters);
        if (c->condition != nullptr)
            c->condition->CRefs2ParameterRefs(level, columnIds, parameters);
        if (c->result != nullptr)
            c->result = c->result->CRefs2ParameterRefs(level, columnIds, parameters);
    }
    if (else_ != nullptr) else_ = else_->CRefs2ParameterRefs(level, columnIds, parameters);
    return this;
}

void SQLRSSCCase::SetNullResult() {
    if (resultDepth_ > 1 && value_.IsArray()) {
        for (int i = 0; i < value_.GetCount(); ++i) value_.GetElement(i).SetNull();
        return;
    }
    value_.SetNull();
}

void SQLRSSCCase::CopyBranch(const SQLValueStore &store) {
    if (resultDepth_ > 1 && value_.IsArray()) {
        // Element L of the branch is read only when L lies within its element count.
        const int count = store.IsArray() ? store.GetCount() : 0;
        for (int i = 0; i < value_.GetCount(); ++i) {
            // With three result elements and a branch of two, the third becomes NULL. A branch
            // that is not an array counts as having no elements, so all become NULL.
            SQLValueStore &element = value_.GetElement(i);
            if (i >= count || store.GetElement(i).IsNull())
                element.SetNull();
            else if (resultType_ != 0)
                element.CopyAndCast(store.GetElement(i), resultType_);
            else
                element.Copy(store.GetElement(i));
        }
    } else if (store.IsNull()) {
        value_.SetNull();
    } else if (resultType_ != 0) {
        value_.CopyAndCast(store, resultType_);
    } else {
        value_.Copy(store);
    }
}

// Evaluates only the chosen branch, so in CASE WHEN b <> 0 THEN a / b END the division does not
// run for b = 0.
void SQLRSSCCase::TakeResult(SQLRSSCValueExpr *branch, SQLValueStore *store) {
    if (branch == nullptr) {
        SetNullResult();
        return;
    }
    branch->Evaluate();
    CopyBranch(*store);
}

// The operand is evaluated once for all clauses, and WHEN values only up to the first match. Each
// clause must have a value, which is used without a null check.
void SQLRSSCSimpleCase::Evaluate() {
    operand_->Evaluate();
    if (!boundOperand_->IsNull()) {
        for (int more = clauses_->First(); more; more = clauses_->Next()) {
            WhenClause *c = *clauses_->Current();
            c->value->Evaluate();
            if (SQLValueStore::Compare(*boundOperand_, *c->boundValue, SQL_COMP_EQ) == SQL_TRUE) {
                TakeResult(c->result, c->boundResult);
                return;
            }
        }
    }
    TakeResult(else_, boundElse_);
}

void SQLRSSCSearchedCase::Evaluate() {
    for (int more = clauses_->First(); more; more = clauses_->Next()) {
        WhenClause *c = *clauses_->Current();
        // UNKNOWN moves on to the next clause just as FALSE does. The condition must be present in
        // each clause.
        if (c->condition->Evaluate() == SQL_TRUE) {
            TakeResult(c->result, c->boundResult);
            return;
        }
    }
    TakeResult(else_, boundElse_);
}

void SQLRSSCCoalesce::Evaluate() {
    for (int more = clauses_->First(); more; more = clauses_->Next()) {
        WhenClause *c = *clauses_->Current();
        if (c->result == nullptr) continue;
        c->result->Evaluate();
        // An array is taken as soon as it is reached, even when its elements are NULL. CopyBranch
        // is called directly because TakeResult would evaluate the argument a second time.
        if (c->boundResult->IsArray() || !c->boundResult->IsNull()) {
            CopyBranch(*c->boundResult);
            return;
        }
    }
    SetNullResult();
}
