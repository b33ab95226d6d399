#include "db/lib/sql/RowSource/SC/SQLRSSCOperators.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/Common/SQLVisitor.h"

namespace {

bool Tracing() {
    return SQLTraceStream::Instance().Flags() != 0;
}

void NewLine() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (trace.Flags() != 0 && !trace.AtLineStart()) trace.EndLine();
}

// A counted reference to `expression` (null gives an empty one); deletes the expression when the
// reference cannot be made.
SQLRSSCValueExprRefPtr Hold(SQLRSSCValueExpr *expression) {
    SQLRSSCValueExprRefPtr reference;
    if (expression != nullptr) reference.New(expression);
    return reference;
}

// Puts each expression under a counted reference; when one fails, the expressions not yet held
// are deleted (a failing reference deletes its own expression).
void HoldAll(SQLRSSCValueExpr **pending, SQLRSSCValueExprRefPtr **targets, int count) {
    int i = 0;
    try {
        for (; i < count; ++i) {
            SQLRSSCValueExpr *expression = pending[i];
            pending[i] = nullptr;
            *targets[i] = Hold(expression);
        }
    } catch (...) {
        for (; i < count; ++i) delete pending[i];
        throw;
    }
}

SQLRSSCValueExpr *CloneOf(const SQLRSSCValueExprRefPtr &reference, SQLCloneContext *context) {
    return reference.IsNull() ? nullptr : reference->Clone(context);
}

}  // namespace

SQLRSSCBinaryOperator::~SQLRSSCBinaryOperator() {
    delete left_;
    delete right_;
}

void SQLRSSCBinaryOperator::Accept(SQLVisitor *visitor) {
    left_->Accept(visitor);
    right_->Accept(visitor);
    Visit(visitor);
}

void SQLRSSCBinaryOperator::Print() {
    if (!Tracing()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << Label() << "(";
    trace.EndLine();
    left_->Print();
    NewLine();
    right_->Print();
    NewLine();
    trace << ")";
}

int SQLRSSCBinaryOperator::SameOperands(SQLRSSCBinaryOperator *other) {
    return left_->Equals(other->left_) && right_->Equals(other->right_);
}

SQLRSSCValueExpr *SQLRSSCBinaryOperator::CloneOperator(SQLCloneContext *context) {
    SQLRSSCValueExpr *left = left_->Clone(context);
    SQLRSSCValueExpr *right = nullptr;
    try {
        right = right_->Clone(context);
        return Make(left, right);
    } catch (...) {
        delete left;
        delete right;
        throw;
    }
}

void SQLRSSCAdd::Visit(SQLVisitor *visitor) {
    visitor->VisitAdd(this);
}
void SQLRSSCSubtract::Visit(SQLVisitor *visitor) {
    visitor->VisitSubtract(this);
}
void SQLRSSCMultiply::Visit(SQLVisitor *visitor) {
    visitor->VisitMultiply(this);
}
void SQLRSSCDivide::Visit(SQLVisitor *visitor) {
    visitor->VisitDivide(this);
}
void SQLRSSCModulo::Visit(SQLVisitor *visitor) {
    visitor->VisitModulo(this);
}
void SQLRSSCConcatenate::Visit(SQLVisitor *visitor) {
    visitor->VisitConcatenate(this);
}
void SQLRSSCIndexing::Visit(SQLVisitor *visitor) {
    visitor->VisitIndexing(this);
}

// ---- SUBSTRING ----

SQLRSSCSubstr::SQLRSSCSubstr(SQLRSSCValueExpr *source, SQLRSSCValueExpr *start,
                             SQLRSSCValueExpr *length) {
    SQLRSSCValueExpr *pending[3] = {source, start, length};
    SQLRSSCValueExprRefPtr *targets[3] = {&source_, &start_, &length_};
    HoldAll(pending, targets, 3);
}

void SQLRSSCSubstr::Accept(SQLVisitor *visitor) {
    source_->Accept(visitor);
    start_->Accept(visitor);
    if (!length_.IsNull()) length_->Accept(visitor);
    visitor->VisitSubstr(this);
}

int SQLRSSCSubstr::EqualsAsSubstr(SQLRSSCSubstr *other) {
    if (!source_->Equals(other->source_.Ptr()) || !start_->Equals(other->start_.Ptr())) return 0;
    if (length_.IsNull() || other->length_.IsNull())
        return length_.IsNull() && other->length_.IsNull();
    return length_->Equals(other->length_.Ptr());
}

void SQLRSSCSubstr::Print() {
    if (!Tracing()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "Substr(";
    trace.EndLine();
    trace << "expr: ";
    source_->Print();
    NewLine();
    trace << "start: ";
    start_->Print();
    NewLine();
    if (length_.IsNull()) {
        trace << "length unspecified";
    } else {
        trace << "length: ";
        length_->Print();
    }
    NewLine();
    trace << ")";
}

SQLRSSCValueExpr *SQLRSSCSubstr::Clone(SQLCloneContext *context) {
    SQLRSSCValueExpr *source = CloneOf(source_, context);
    SQLRSSCValueExpr *start = nullptr, *length = nullptr;
    try {
        start = CloneOf(start_, context);
        length = CloneOf(length_, context);
    } catch (...) {
        delete source;
        delete start;
        throw;
    }
    return new SQLRSSCSubstr(source, start, length);
}

// ---- TRIM ----

SQLRSSCTrim::SQLRSSCTrim(int spec, SQLRSSCValueExpr *character, SQLRSSCValueExpr *source)
    : spec_(spec) {
    SQLRSSCValueExpr *pending[2] = {character, source};
    SQLRSSCValueExprRefPtr *targets[2] = {&character_, &source_};
    HoldAll(pending, targets, 2);
}

void SQLRSSCTrim::Accept(SQLVisitor *visitor) {
    if (!character_.IsNull()) character_->Accept(visitor);
    source_->Accept(visitor);
    visitor->VisitTrim(this);
}

void SQLRSSCTrim::Print() {
    if (!Tracing()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    const char *spec = SQLUtil::TrimSpecName(spec_);
    trace << "Trim(";
    trace.EndLine();
    trace << "spec: " << spec;
    trace.EndLine();
    if (character_.IsNull()) {
        trace << "character unspecified";
    } else {
        trace << "character: ";
        character_->Print();
    }
    NewLine();
    trace << "source: ";
    source_->Print();
    NewLine();
    trace << ")";
}

SQLRSSCValueExpr *SQLRSSCTrim::Clone(SQLCloneContext *context) {
    SQLRSSCValueExpr *character = CloneOf(character_, context);
    SQLRSSCValueExpr *source = nullptr;
    try {
        source = CloneOf(source_, context);
    } catch (...) {
        delete character;
        throw;
    }
    return new SQLRSSCTrim(spec_, character, source);
}

// ---- evaluation of the binary family ----

namespace {

// Two's-complement arithmetic of the stated width, done on unsigned values so that a wrap is
// defined.
int32_t Wrap32(uint32_t value) {
    return static_cast<int32_t>(value);
}
int64_t Wrap64(uint64_t value) {
    return static_cast<int64_t>(value);
}
int32_t Add32(int32_t a, int32_t b) {
    return Wrap32(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t Sub32(int32_t a, int32_t b) {
    return Wrap32(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t Mul32(int32_t a, int32_t b) {
    return Wrap32(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
int64_t Add64(int64_t a, int64_t b) {
    return Wrap64(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t Sub64(int64_t a, int64_t b) {
    return Wrap64(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t Mul64(int64_t a, int64_t b) {
    return Wrap64(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// An INTEGER or REAL store as a double.
double Number(const SQLValueStore &v) {
    if (v.GetType() == ZSQL_INTEGER) return v.GetInteger();
    if (v.GetType() == ZSQL_REAL) return v.GetReal();
    SQL_INTERNAL_ERROR("Unexpected type %d", v.GetType());
}

// Stores a REAL result; one that is no number (an infinity times 0, an infinity less an
// infinity) is NULL, as in our driver's store, so that conditions and sorts over it give the same
// rows wherever they run.
void SetRealResult(SQLValueStore &store, double value) {
    if (std::isnan(value)) {
        store.SetType(ZSQL_REAL);
        store.SetNull();
        return;
    }
    store.SetReal(value);
}

[[noreturn]] void UnexpectedType(int type) {
    SQL_INTERNAL_ERROR("Unexpected type %d", type);
}

[[noreturn]] void UnexpectedDescriptorType(int type, const char *className) {
    SQL_INTERNAL_ERROR("Unexpected type '%s' in %s::GetColumnDescriptor", SQLUtil::TypeName(type),
                       className);
}

void Pair(SQLRSSCValueExpr *e, double *s, double *c) {
    double es = 0, ec = 0;
    e->Estimate(&es, &ec);
    *s += es;
    *c += ec;
}

}  // namespace

void SQLRSSCBinaryOperator::Estimate(double *subqueryCost, double *evaluationCost) {
    double s = 0, c = 0;
    Pair(left_, &s, &c);
    Pair(right_, &s, &c);
    *subqueryCost = s;
    *evaluationCost = c + OwnCost();
}

void SQLRSSCBinaryOperator::GetColumnRefs(int levelOffset, int mode,
                                          pSQLRSSCColumnRefList *columnRefs) {
    left_->GetColumnRefs(levelOffset, mode, columnRefs);
    right_->GetColumnRefs(levelOffset, mode, columnRefs);
}

int SQLRSSCBinaryOperator::IsNullOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    const int left = left_->IsNullOnNullifiedCols(level, nullifiedColumns);
    if (left == 2) return 2;
    return MergeNullability(left, right_->IsNullOnNullifiedCols(level, nullifiedColumns));
}

void SQLRSSCBinaryOperator::Optimize() {
    left_->Optimize();
    right_->Optimize();
}

SQLValueStore *SQLRSSCBinaryOperator::Bind(SQLRSPrepareContext *context) {
    leftStore_ = left_->Bind(context);
    rightStore_ = right_->Bind(context);
    return &value_;
}

void SQLRSSCBinaryOperator::Evaluate() {
    left_->Evaluate();
    if (leftStore_->IsNull()) {
        value_.SetNull();
        return;
    }
    right_->Evaluate();
    if (rightStore_->IsNull()) {
        value_.SetNull();
        return;
    }
    Compute(*leftStore_, *rightStore_);
}

void SQLRSSCBinaryOperator::Reset() {
    left_->Reset();
    right_->Reset();
}

SQLRSSCValueExpr *SQLRSSCBinaryOperator::CRefs2ParameterRefs(int level, intList *columnIds,
                                                             List<SQLParameter *> *parameters) {
    left_ = left_->CRefs2ParameterRefs(level, columnIds, parameters);
    right_ = right_->CRefs2ParameterRefs(level, columnIds, parameters);
    return this;
}

void SQLRSSCBinaryOperator::ArithmeticDescriptor(SQLColumnDescriptor *descriptor) {
    SQLColumnDescriptor left, right;
    left_->GetColumnDescriptor(&left);
    right_->GetColumnDescriptor(&right);
    *descriptor =
        SQLColumnDescriptor(nullptr, ResultType(left.GetType(), right.GetType()), 0, 0,
                            SQLColumnDescriptor::kSchemaKind,
                            MergeNullability(left.GetNullability(), right.GetNullability()), 1);
}

void SQLRSSCAdd::GetColumnDescriptor(SQLColumnDescriptor *descriptor) {
    ArithmeticDescriptor(descriptor);
}
void SQLRSSCSubtract::GetColumnDescriptor(SQLColumnDescriptor *descriptor) {
    ArithmeticDescriptor(descriptor);
}
void SQLRSSCMultiply::GetColumnDescriptor(SQLColumnDescriptor *descriptor) {
    ArithmeticDescriptor(descriptor);
}
void SQLRSSCDivide::GetColumnDescriptor(SQLColumnDescriptor *descriptor) {
    ArithmeticDescriptor(descriptor);
}
void SQLRSSCModulo::GetColumnDescriptor(SQLColumnDescriptor *descriptor) {
    ArithmeticDescriptor(descriptor);
}

int SQLRSSCAdd::ResultType(int left, int right) const {
    switch (left) {
        case ZSQL_INTEGER:
        case ZSQL_INTERVAL_DAYS:
        case ZSQL_INTERVAL_SECONDS:
            return right;
        case ZSQL_REAL:
        case ZSQL_DATE:
        case ZSQL_TIMESTAMP:
            return left;
        default:
            UnexpectedDescriptorType(left, "SQLRSSCAdd");
    }
}

int SQLRSSCSubtract::ResultType(int left, int right) const {
    switch (left) {
        case ZSQL_INTEGER:
            return right;
        case ZSQL_REAL:
        case ZSQL_INTERVAL_DAYS:
        case ZSQL_INTERVAL_SECONDS:
            return left;
        case ZSQL_DATE:
            return right == ZSQL_INTERVAL_DAYS ? ZSQL_DATE : ZSQL_INTERVAL_DAYS;
        case ZSQL_TIMESTAMP:
            return right == ZSQL_INTERVAL_SECONDS ? ZSQL_TIMESTAMP : ZSQL_INTERVAL_SECONDS;
        default:
            UnexpectedDescriptorType(left, "SQLRSSCSubtract");
    }
}

int SQLRSSCMultiply::ResultType(int left, int right) const {
    switch (left) {
        case ZSQL_INTEGER:
            return right;
        case ZSQL_REAL:
        case ZSQL_INTERVAL_DAYS:
        case ZSQL_INTERVAL_SECONDS:
            return left;
        default:
            UnexpectedDescriptorType(left, "SQLRSSCMultiply");
    }
}

int SQLRSSCDivide::ResultType(int, int) const {
    return ZSQL_REAL;
}

int SQLRSSCModulo::ResultType(int, int) const {
    return ZSQL_INTEGER;
}

void SQLRSSCAdd::Compute(const SQLValueStore &a, const SQLValueStore &b) {
    const int lt = a.GetType(), rt = b.GetType();
    switch (lt) {
        case ZSQL_INTEGER:
            if (rt == ZSQL_INTEGER) return value_.SetInteger(Add32(a.GetInteger(), b.GetInteger()));
            if (rt == ZSQL_REAL) return SetRealResult(value_, a.GetInteger() + b.GetReal());
            UnexpectedType(rt);
        case ZSQL_REAL:
            return SetRealResult(value_, a.GetReal() + Number(b));
        case ZSQL_DATE:
            if (rt == ZSQL_INTERVAL_DAYS)
                return value_.SetDate(Add32(a.GetDate(), b.GetIntervalDays()));
            UnexpectedType(rt);
        case ZSQL_INTERVAL_DAYS:
            if (rt == ZSQL_DATE) return value_.SetDate(Add32(a.GetIntervalDays(), b.GetDate()));
            if (rt == ZSQL_INTERVAL_DAYS)
                return value_.SetIntervalDays(Add32(a.GetIntervalDays(), b.GetIntervalDays()));
            UnexpectedType(rt);
        case ZSQL_TIMESTAMP:
            if (rt == ZSQL_INTERVAL_SECONDS)
                return value_.SetTimestamp(Add64(a.GetTimestamp(), b.GetIntervalSeconds()));
            UnexpectedType(rt);
        case ZSQL_INTERVAL_SECONDS:
            if (rt == ZSQL_TIMESTAMP)
                return value_.SetTimestamp(Add64(a.GetIntervalSeconds(), b.GetTimestamp()));
            if (rt == ZSQL_INTERVAL_SECONDS)
                return value_.SetIntervalSeconds(
                    Add64(a.GetIntervalSeconds(), b.GetIntervalSeconds()));
            UnexpectedType(rt);
        default:
            UnexpectedType(lt);
    }
}

void SQLRSSCSubtract::Compute(const SQLValueStore &a, const SQLValueStore &b) {
    const int lt = a.GetType(), rt = b.GetType();
    switch (lt) {
        case ZSQL_INTEGER:
            if (rt == ZSQL_INTEGER) return value_.SetInteger(Sub32(a.GetInteger(), b.GetInteger()));
            if (rt == ZSQL_REAL) return SetRealResult(value_, a.GetInteger() - b.GetReal());
            UnexpectedType(rt);
        case ZSQL_REAL:
            return SetRealResult(value_, a.GetReal() - Number(b));
        case ZSQL_DATE:
            if (rt == ZSQL_DATE) return value_.SetIntervalDays(Sub32(a.GetDate(), b.GetDate()));
            if (rt == ZSQL_INTERVAL_DAYS)
                return value_.SetDate(Sub32(a.GetDate(), b.GetIntervalDays()));
            UnexpectedType(rt);
        case ZSQL_TIMESTAMP:
            if (rt == ZSQL_TIMESTAMP)
                return value_.SetIntervalSeconds(Sub64(a.GetTimestamp(), b.GetTimestamp()));
            if (rt == ZSQL_INTERVAL_SECONDS)
                return value_.SetTimestamp(Sub64(a.GetTimestamp(), b.GetIntervalSeconds()));
            UnexpectedType(rt);
        case ZSQL_INTERVAL_DAYS:
            if (rt == ZSQL_INTERVAL_DAYS)
                return value_.SetIntervalDays(Sub32(a.GetIntervalDays(), b.GetIntervalDays()));
            UnexpectedType(rt);
        case ZSQL_INTERVAL_SECONDS:
            if (rt == ZSQL_INTERVAL_SECONDS)
                return value_.SetIntervalSeconds(
                    Sub64(a.GetIntervalSeconds(), b.GetIntervalSeconds()));
            UnexpectedType(rt);
        default:
            UnexpectedType(lt);
    }
}

void SQLRSSCMultiply::Compute(const SQLValueStore &a, const SQLValueStore &b) {
    const int lt = a.GetType(), rt = b.GetType();
    switch (lt) {
        case ZSQL_INTEGER:
            if (rt == ZSQL_INTEGER) return value_.SetInteger(Mul32(a.GetInteger(), b.GetInteger()));
            if (rt == ZSQL_REAL) return SetRealResult(value_, a.GetInteger() * b.GetReal());
            if (rt == ZSQL_INTERVAL_DAYS)
                return value_.SetIntervalDays(Mul32(a.GetInteger(), b.GetIntervalDays()));
            if (rt == ZSQL_INTERVAL_SECONDS)
                return value_.SetIntervalSeconds(Mul64(a.GetInteger(), b.GetIntervalSeconds()));
            UnexpectedType(rt);
        case ZSQL_REAL:
            return SetRealResult(value_, a.GetReal() * Number(b));
        case ZSQL_INTERVAL_DAYS:
            if (rt == ZSQL_INTEGER)
                return value_.SetIntervalDays(Mul32(a.GetIntervalDays(), b.GetInteger()));
            UnexpectedType(rt);
        case ZSQL_INTERVAL_SECONDS:
            if (rt == ZSQL_INTEGER)
                return value_.SetIntervalSeconds(Mul64(a.GetIntervalSeconds(), b.GetInteger()));
            UnexpectedType(rt);
        default:
            UnexpectedType(lt);
    }
}

void SQLRSSCDivide::Compute(const SQLValueStore &a, const SQLValueStore &b) {
    const double left = Number(a), right = Number(b);
    if (right == 0.0) throw SQLExDEDivisionByZero();
    SetRealResult(value_, left / right);
}

void SQLRSSCModulo::Compute(const SQLValueStore &a, const SQLValueStore &b) {
    if (a.GetType() != ZSQL_INTEGER) UnexpectedType(a.GetType());
    if (b.GetType() != ZSQL_INTEGER) UnexpectedType(b.GetType());
    const int64_t right = b.GetInteger();
    if (right == 0) throw SQLExDEDivisionByZero();
    // In 64 bits: the truncated remainder takes the left operand's sign, and the smallest
    // INTEGER modulo -1 is 0 instead of a trap.
    value_.SetInteger(static_cast<int32_t>(static_cast<int64_t>(a.GetInteger()) % right));
}

// ---- concatenation ----

int SQLRSSCConcatenate::ResultType(int left, int) const {
    return left;
}

void SQLRSSCConcatenate::GetColumnDescriptor(SQLColumnDescriptor *descriptor) {
    SQLColumnDescriptor left, right;
    left_->GetColumnDescriptor(&left);
    right_->GetColumnDescriptor(&right);
    const int length = left.GetLength() == -1 || right.GetLength() == -1
                           ? -1
                           : left.GetLength() + right.GetLength();
    *descriptor = SQLColumnDescriptor(
        nullptr, left.GetType(), length, left.IsMultibyte() || right.IsMultibyte() ? 1 : 0,
        left.GetKind() > right.GetKind() ? left.GetKind() : right.GetKind(),
        MergeNullability(left.GetNullability(), right.GetNullability()), 1);
}

void SQLRSSCConcatenate::Compute(const SQLValueStore &a, const SQLValueStore &b) {
    // A text or raw value longer than a token string item carries fails, as it does where the
    // driver computes it, rather than being cut.
    if (!a.IsArray() && !b.IsArray() && !a.NullFlag() && !b.NullFlag() &&
        int64_t{a.GetLength()} + b.GetLength() > 0xffff)
        throw SQLException("22001", 307, "String data, right truncation");
    ConcatValueStores(a, b, value_);
}

// ---- indexing ----

void SQLRSSCIndexing::GetColumnDescriptor(SQLColumnDescriptor *descriptor) {
    SQLColumnDescriptor array;
    left_->GetColumnDescriptor(&array);
    *descriptor =
        SQLColumnDescriptor(nullptr, array.GetType(), array.GetLength(), array.IsMultibyte(),
                            array.GetKind(), array.GetNullability(), 1);
}

int SQLRSSCIndexing::IsNullOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    if (right_->IsNullOnNullifiedCols(level, nullifiedColumns) == 2) return 2;
    if (left_->IsColumnRef()) {
        auto *column = static_cast<SQLRSSCColumnRef *>(left_);
        if (column->GetLevel() + level == 0 && nullifiedColumns != nullptr) {
            for (int more = nullifiedColumns->First(); more; more = nullifiedColumns->Next())
                if (nullifiedColumns->Current()->Contains(column->GetColumn())) return 2;
        }
    }
    return 4;
}

void SQLRSSCIndexing::Evaluate() {
    right_->Evaluate();
    if (rightStore_->IsNull()) {
        value_.SetNull();
        return;
    }
    const int64_t index = rightStore_->GetType() == ZSQL_REAL
                              ? static_cast<int64_t>(rightStore_->GetReal())
                              : rightStore_->GetInteger();
    if (index < 1) throw SQLExZDBError(308);
    left_->Evaluate();
    // A NULL array (a nullified outer-join column, a NULL parameter) gives NULL, as every other
    // NULL operand does.
    if (leftStore_->IsNull()) {
        value_.SetNull();
        return;
    }
    // The element is read only after the index is compared with the element count.
    if (!leftStore_->IsArray() || index > leftStore_->GetCount()) throw SQLExZDBError(308);
    const SQLValueStore &element = leftStore_->GetElement(static_cast<int>(index - 1));
    if (element.IsNull())
        value_.SetNull();
    else
        value_.Copy(element);
}

// ---- SUBSTRING ----

namespace {

void PairOf(const SQLRSSCValueExprRefPtr &e, double *s, double *c) {
    if (!e.IsNull()) Pair(e.Ptr(), s, c);
}

// An INTEGER (or a REAL, truncated) store as a 64-bit number.
int64_t WholeNumber(const SQLValueStore &v) {
    if (v.GetType() == ZSQL_INTEGER) return v.GetInteger();
    if (v.GetType() == ZSQL_REAL) {
        const double r = v.GetReal();
        if (!(r > -9.2e18 && r < 9.2e18)) return r > 0 ? INT64_MAX / 4 : INT64_MIN / 4;
        return static_cast<int64_t>(r);
    }
    UnexpectedType(v.GetType());
}

void Replace(SQLRSSCValueExprRefPtr &e, int level, intList *columnIds,
             List<SQLParameter *> *parameters) {
    if (e.IsNull()) return;
    SQLRSSCValueExpr *old = e.Ptr();
    SQLRSSCValueExpr *now = old->CRefs2ParameterRefs(level, columnIds, parameters);
    if (now != old) e.Reseat(now);
}

}  // namespace

void SQLRSSCSubstr::Estimate(double *subqueryCost, double *evaluationCost) {
    double s = 0, c = 0;
    PairOf(source_, &s, &c);
    PairOf(start_, &s, &c);
    PairOf(length_, &s, &c);
    *subqueryCost = s;
    *evaluationCost = c + 10;
}

void SQLRSSCSubstr::GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) {
    source_->GetColumnRefs(levelOffset, mode, columnRefs);
    start_->GetColumnRefs(levelOffset, mode, columnRefs);
    if (!length_.IsNull()) length_->GetColumnRefs(levelOffset, mode, columnRefs);
}

void SQLRSSCSubstr::GetColumnDescriptor(SQLColumnDescriptor *descriptor) {
    SQLColumnDescriptor source, start;
    source_->GetColumnDescriptor(&source);
    start_->GetColumnDescriptor(&start);
    int nullability = MergeNullability(source.GetNullability(), start.GetNullability());
    if (!length_.IsNull()) {
        SQLColumnDescriptor length;
        length_->GetColumnDescriptor(&length);
        nullability = MergeNullability(nullability, length.GetNullability());
    }
    *descriptor =
        SQLColumnDescriptor(nullptr, source.GetType(), source.GetLength(), source.IsMultibyte(),
                            SQLColumnDescriptor::kVariableKind, nullability, 1);
}

int SQLRSSCSubstr::IsNullOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    const int source = source_->IsNullOnNullifiedCols(level, nullifiedColumns);
    if (source == 2) return 2;
    int answer = MergeNullability(source, start_->IsNullOnNullifiedCols(level, nullifiedColumns));
    if (!length_.IsNull())
        answer = MergeNullability(answer, length_->IsNullOnNullifiedCols(level, nullifiedColumns));
    return answer;
}

void SQLRSSCSubstr::Optimize() {
    source_->Optimize();
    start_->Optimize();
    if (!length_.IsNull()) length_->Optimize();
}

SQLValueStore *SQLRSSCSubstr::Bind(SQLRSPrepareContext *context) {
    sourceStore_ = source_->Bind(context);
    startStore_ = start_->Bind(context);
    lengthStore_ = length_.IsNull() ? nullptr : length_->Bind(context);
    return &value_;
}

void SQLRSSCSubstr::Evaluate() {
    source_->Evaluate();
    if (sourceStore_->IsNull()) return value_.SetNull();
    start_->Evaluate();
    if (startStore_->IsNull()) return value_.SetNull();
    const int64_t c = sourceStore_->GetLength();
    const int64_t s = WholeNumber(*startStore_);
    int64_t e = c + 1;
    if (!length_.IsNull()) {
        length_->Evaluate();
        if (lengthStore_->IsNull()) return value_.SetNull();
        const int64_t n = WholeNumber(*lengthStore_);
        if (n < 0) throw SQLExDESubstringError();
        e = s + n;
    }
    const bool raw = sourceStore_->GetType() == ZSQL_RAW;
    if (s > c || e <= 0) {
        if (raw)
            value_.SetRaw(0, nullptr);
        else
            value_.SetString(0, nullptr);
        return;
    }
    const int64_t from = s < 1 ? 1 : s;
    const int64_t to = e < c + 1 ? e : c + 1;
    const int count = static_cast<int>(to > from ? to - from : 0);
    if (raw)
        value_.SetRaw(count, sourceStore_->GetRaw() + (from - 1));
    else
        value_.SetString(count, sourceStore_->GetString() + (from - 1));
}

void SQLRSSCSubstr::Reset() {
    source_->Reset();
    start_->Reset();
    if (!length_.IsNull()) length_->Reset();
}

SQLRSSCValueExpr *SQLRSSCSubstr::CRefs2ParameterRefs(int level, intList *columnIds,
                                                     List<SQLParameter *> *parameters) {
    Replace(source_, level, columnIds, parameters);
    Replace(start_, level, columnIds, parameters);
    Replace(length_, level, columnIds, parameters);
    return this;
}

// ---- TRIM ----

void SQLRSSCTrim::Estimate(double *subqueryCost, double *evaluationCost) {
    double s = 0, c = 0;
    PairOf(character_, &s, &c);
    PairOf(source_, &s, &c);
    *subqueryCost = s;
    *evaluationCost = c + 10;
}

void SQLRSSCTrim::GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) {
    if (!character_.IsNull()) character_->GetColumnRefs(levelOffset, mode, columnRefs);
    source_->GetColumnRefs(levelOffset, mode, columnRefs);
}

void SQLRSSCTrim::GetColumnDescriptor(SQLColumnDescriptor *descriptor) {
    SQLColumnDescriptor source;
    source_->GetColumnDescriptor(&source);
    int nullability = source.GetNullability();
    if (!character_.IsNull()) {
        SQLColumnDescriptor character;
        character_->GetColumnDescriptor(&character);
        nullability = MergeNullability(nullability, character.GetNullability());
    }
    *descriptor =
        SQLColumnDescriptor(nullptr, source.GetType(), source.GetLength(), source.IsMultibyte(),
                            SQLColumnDescriptor::kVariableKind, nullability, 1);
}

int SQLRSSCTrim::IsNullOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    const int source = source_->IsNullOnNullifiedCols(level, nullifiedColumns);
    if (source == 2 || character_.IsNull()) return source;
    return MergeNullability(source, character_->IsNullOnNullifiedCols(level, nullifiedColumns));
}

void SQLRSSCTrim::Optimize() {
    if (!character_.IsNull()) character_->Optimize();
    source_->Optimize();
}

SQLValueStore *SQLRSSCTrim::Bind(SQLRSPrepareContext *context) {
    characterStore_ = character_.IsNull() ? nullptr : character_->Bind(context);
    sourceStore_ = source_->Bind(context);
    return &value_;
}

namespace {

// The byte length of the character at p (a 4-byte character after 0x9B, else 1), never past
// `end`.
int CharacterLength(const unsigned char *p, const unsigned char *end) {
    if (*p == 0x9B && end - p >= 4) return 4;
    return 1;
}

}  // namespace

void SQLRSSCTrim::Evaluate() {
    source_->Evaluate();
    if (sourceStore_->IsNull()) return value_.SetNull();
    const unsigned char blank = ' ';
    const unsigned char *trim = &blank;
    int trimLength = 1;
    if (!character_.IsNull()) {
        character_->Evaluate();
        if (characterStore_->IsNull()) return value_.SetNull();
        trim = reinterpret_cast<const unsigned char *>(characterStore_->GetString());
        trimLength = characterStore_->GetLength();
        const bool one = trimLength == 1 || (trimLength == 4 && trim[0] == 0x9B);
        if (!one) throw SQLExDETrimError();
    }
    const auto *text = reinterpret_cast<const unsigned char *>(sourceStore_->GetString());
    const unsigned char *end = text + sourceStore_->GetLength();
    auto isTrim = [&](const unsigned char *p, int length) {
        return length == trimLength && std::memcmp(p, trim, static_cast<size_t>(length)) == 0;
    };
    const unsigned char *from = text;
    if (spec_ == 0 || spec_ == 2) {
        while (from < end) {
            const int length = CharacterLength(from, end);
            if (!isTrim(from, length)) break;
            from += length;
        }
    }
    const unsigned char *to = end;
    if (spec_ == 1 || spec_ == 2) {
        // The result ends after the last character that is not a trim character.
        to = from;
        for (const unsigned char *p = from; p < end;) {
            const int length = CharacterLength(p, end);
            if (!isTrim(p, length)) to = p + length;
            p += length;
        }
    }
    value_.SetString(static_cast<int>(to - from), reinterpret_cast<const char *>(from));
}

void SQLRSSCTrim::Reset() {
    if (!character_.IsNull()) character_->Reset();
    source_->Reset();
}

SQLRSSCValueExpr *SQLRSSCTrim::CRefs2ParameterRefs(int level, intList *columnIds,
                                                   List<SQLParameter *> *parameters) {
    Replace(character_, level, columnIds, parameters);
    Replace(source_, level, columnIds, parameters);
    return this;
}
