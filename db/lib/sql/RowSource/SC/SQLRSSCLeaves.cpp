#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"

#include <cstring>

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/VTNode/SQLVisitor.h"

namespace {

bool Tracing() {
    return SQLTraceStream::Instance().Flags() != 0;
}

void Leaf(double *subqueryCost, double *evaluationCost) {
    *subqueryCost = 0;
    *evaluationCost = 1;
}

}  // namespace

void SQLRSSCConstant::Estimate(double *subqueryCost, double *evaluationCost) {
    Leaf(subqueryCost, evaluationCost);
}

void SQLRSSCColumnRef::Estimate(double *subqueryCost, double *evaluationCost) {
    Leaf(subqueryCost, evaluationCost);
}

void SQLRSSCParameterRef::Estimate(double *subqueryCost, double *evaluationCost) {
    Leaf(subqueryCost, evaluationCost);
}

void SQLRSSCConstant::Print() {
    if (!Tracing()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << Label() << "(";
    value_.Print();
    trace << ")";
}

// ---- constants ----

SQLRSSCStringConst::SQLRSSCStringConst(int length, const char *text) {
    value_.SetString(length, text);
}
void SQLRSSCStringConst::Accept(SQLVisitor *visitor) {
    visitor->VisitStringConst(this);
}
int SQLRSSCStringConst::EqualsAsStringConst(SQLRSSCStringConst *other) {
    if (other == this) return 1;
    return value_.GetLength() == other->value_.GetLength() &&
           std::memcmp(value_.GetString(), other->value_.GetString(),
                       static_cast<size_t>(value_.GetLength())) == 0;
}
SQLRSSCValueExpr *SQLRSSCStringConst::Clone(SQLCloneContext *) {
    return new SQLRSSCStringConst(value_.GetLength(), value_.GetString());
}

SQLRSSCRawConst::SQLRSSCRawConst(int length, const void *bytes) {
    value_.SetRaw(length, bytes);
}
void SQLRSSCRawConst::Accept(SQLVisitor *visitor) {
    visitor->VisitRawConst(this);
}
int SQLRSSCRawConst::EqualsAsRawConst(SQLRSSCRawConst *other) {
    return SQLValueStore::Compare(value_, other->value_, SQL_COMP_EQ) == SQL_TRUE;
}
SQLRSSCValueExpr *SQLRSSCRawConst::Clone(SQLCloneContext *) {
    return new SQLRSSCRawConst(value_.GetLength(), value_.GetRaw());
}

SQLRSSCIntegerConst::SQLRSSCIntegerConst(int32_t value) {
    value_.SetInteger(value);
}
void SQLRSSCIntegerConst::Accept(SQLVisitor *visitor) {
    visitor->VisitIntegerConst(this);
}
int SQLRSSCIntegerConst::EqualsAsIntegerConst(SQLRSSCIntegerConst *other) {
    return value_.GetInteger() == other->value_.GetInteger();
}
SQLRSSCValueExpr *SQLRSSCIntegerConst::Clone(SQLCloneContext *) {
    return new SQLRSSCIntegerConst(value_.GetInteger());
}

SQLRSSCRealConst::SQLRSSCRealConst(double value) {
    value_.SetReal(value);
}
void SQLRSSCRealConst::Accept(SQLVisitor *visitor) {
    visitor->VisitRealConst(this);
}
int SQLRSSCRealConst::EqualsAsRealConst(SQLRSSCRealConst *other) {
    auto number = [](const SQLValueStore &v) {
        return v.GetType() == ZSQL_INTEGER ? static_cast<double>(v.GetInteger()) : v.GetReal();
    };
    return number(value_) == number(other->value_);
}
SQLRSSCValueExpr *SQLRSSCRealConst::Clone(SQLCloneContext *) {
    return new SQLRSSCRealConst(value_.GetReal());
}

SQLRSSCDateConst::SQLRSSCDateConst(int32_t dayNumber) {
    value_.SetDate(dayNumber);
}
void SQLRSSCDateConst::Accept(SQLVisitor *visitor) {
    visitor->VisitDateConst(this);
}
int SQLRSSCDateConst::EqualsAsDateConst(SQLRSSCDateConst *other) {
    return value_.GetDate() == other->value_.GetDate();
}
SQLRSSCValueExpr *SQLRSSCDateConst::Clone(SQLCloneContext *) {
    return new SQLRSSCDateConst(value_.GetDate());
}

SQLRSSCTimestampConst::SQLRSSCTimestampConst(int64_t seconds) {
    value_.SetTimestamp(seconds);
}
void SQLRSSCTimestampConst::Accept(SQLVisitor *visitor) {
    visitor->VisitTimestampConst(this);
}
int SQLRSSCTimestampConst::EqualsAsTimestampConst(SQLRSSCTimestampConst *other) {
    return value_.GetTimestamp() == other->value_.GetTimestamp();
}
SQLRSSCValueExpr *SQLRSSCTimestampConst::Clone(SQLCloneContext *) {
    return new SQLRSSCTimestampConst(value_.GetTimestamp());
}

// ---- column reference ----

SQLRSSCColumnRef::SQLRSSCColumnRef(const SQLColumnDescriptor &descriptor, int level, int column)
    : column_(column), level_(level), descriptor_(descriptor), boundStore_(nullptr) {}

void SQLRSSCColumnRef::Accept(SQLVisitor *visitor) {
    visitor->VisitColumnRef(this);
}

void SQLRSSCColumnRef::GetColumnDescriptor(SQLColumnDescriptor *descriptor) {
    *descriptor = descriptor_;
}

int SQLRSSCColumnRef::EqualsAsColumnRef(SQLRSSCColumnRef *other) {
    return column_ == other->column_ && level_ == other->level_;
}

void SQLRSSCColumnRef::Print() {
    if (!Tracing()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "ColumnRef(" << level_ << "," << column_;
    if (trace.Flags() & 0x100) trace << "," << descriptor_;
    trace << ")";
}

SQLRSSCValueExpr *SQLRSSCColumnRef::Clone(SQLCloneContext *) {
    return new SQLRSSCColumnRef(descriptor_, level_, column_);
}

// ---- parameter reference ----

void SQLRSSCParameterRef::Accept(SQLVisitor *visitor) {
    visitor->VisitParameterRef(this);
}

int SQLRSSCParameterRef::EqualsAsParameterRef(SQLRSSCParameterRef *other) {
    return parameter_ == other->parameter_;
}

void SQLRSSCParameterRef::PrintAs(const char *label) {
    if (!Tracing()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << label << "(";
    trace.EndLine();
    parameter_->Print();
    trace.EndLine();
    trace << ")";
}

void SQLRSSCParameterRef::Print() {
    PrintAs("ParameterRef");
}

SQLRSSCValueExpr *SQLRSSCParameterRef::Clone(SQLCloneContext *) {
    return new SQLRSSCParameterRef(parameter_);
}

// ---- reinterpretation ----

SQLRSSCReinterpretCast::~SQLRSSCReinterpretCast() {
    delete operand_;
}

void SQLRSSCReinterpretCast::Accept(SQLVisitor *visitor) {
    operand_->Accept(visitor);
    visitor->VisitReinterpretCast(this);
}

int SQLRSSCReinterpretCast::EqualsAsReinterpretCast(SQLRSSCReinterpretCast *other) {
    return type_ == other->type_ && other->operand_->Equals(operand_);
}

void SQLRSSCReinterpretCast::Print() {
    if (!Tracing()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "ReinterpretCast(";
    operand_->Print();
    trace << ", castType=" << SQLUtil::TypeName(type_) << ")";
}

SQLRSSCValueExpr *SQLRSSCReinterpretCast::Clone(SQLCloneContext *context) {
    SQLRSSCValueExpr *operand = operand_->Clone(context);
    try {
        return new SQLRSSCReinterpretCast(operand, type_);
    } catch (...) {
        delete operand;
        throw;
    }
}

// ---- scalar subquery ----

SQLRSSCScalarSubquery::~SQLRSSCScalarSubquery() {
    delete subquery_;
}

void SQLRSSCScalarSubquery::Accept(SQLVisitor *visitor) {
    if (!visitor->SkipScalarSubquery()) {
        visitor->EnterSubquery();
        subquery_->Accept(visitor);
        visitor->LeaveSubquery();
        visitor->PopRowSources(1);
    }
    visitor->VisitScalarSubquery(this);
}

void SQLRSSCScalarSubquery::Print() {
    if (!Tracing()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "ScalarSubquery(";
    trace.EndLine();
    subquery_->Print();
    trace << ")";
}

SQLRSSCValueExpr *SQLRSSCScalarSubquery::Clone(SQLCloneContext *context) {
    SQLRowSource *subquery = subquery_->Clone(context);
    try {
        return new SQLRSSCScalarSubquery(subquery);
    } catch (...) {
        delete subquery;
        throw;
    }
}
