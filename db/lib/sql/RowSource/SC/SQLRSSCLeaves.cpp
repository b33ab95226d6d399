#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"

#include <cstdint>
#include <cstring>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SQLIsVariableVisitor.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/Common/SQLVisitor.h"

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

// ---- operations of the leaves ----

void SQLRSSCConstant::GetColumnDescriptor(SQLColumnDescriptor *descriptor) {
    const int type = value_.GetType();
    int length = 0;
    int multibyte = 0;
    if (type == ZSQL_STRING || type == ZSQL_RAW) {
        length = value_.GetLength();
        if (type == ZSQL_STRING)
            multibyte =
                std::memchr(value_.GetString(), 0x9B, static_cast<size_t>(length)) != nullptr;
    }
    *descriptor =
        SQLColumnDescriptor(nullptr, type, length, multibyte, SQLColumnDescriptor::kSchemaKind,
                            SQLColumnDescriptor::kNotNullable, 1);
}

void SQLRSSCColumnRef::GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) {
    const int level = level_ + levelOffset;
    if (mode == 0 && level < 0)
        columnRefs->Prepend(this);
    else if (mode == 1 && level == 0)
        columnRefs->Append(this);
}

int SQLRSSCColumnRef::IsNullOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    if (level_ + level != 0) return 4;
    if (descriptor_.GetDepth() != 1) return 1;
    if (nullifiedColumns != nullptr) {
        for (int more = nullifiedColumns->First(); more; more = nullifiedColumns->Next())
            if (nullifiedColumns->Current()->Contains(column_)) return 2;
    }
    return 4;
}

SQLValueStore *SQLRSSCColumnRef::Bind(SQLRSPrepareContext *context) {
    boundStore_ = context->bindStack.GetValueStore(level_, column_);
    return boundStore_;
}

SQLRSSCValueExpr *SQLRSSCColumnRef::CRefs2ParameterRefs(int level, intList *columnIds,
                                                        List<SQLParameter *> *parameters) {
    if (level_ + level != 0 || columnIds == nullptr || parameters == nullptr) return this;
    int moreColumns = columnIds->First();
    int moreParameters = parameters->First();
    for (; moreColumns && moreParameters;
         moreColumns = columnIds->Next(), moreParameters = parameters->Next()) {
        if (*columnIds->Current() != column_) continue;
        SQLRSSCValueExpr *replacement = new SQLRSSCParameterRef(*parameters->Current());
        delete this;
        return replacement;
    }
    return this;
}

void SQLRSSCParameterRef::GetColumnDescriptor(SQLColumnDescriptor *descriptor) {
    const int type = parameter_->GetType();
    *descriptor =
        SQLColumnDescriptor(nullptr, type, parameter_->GetStringLength(),
                            type == ZSQL_STRING ? 1 : 0, SQLColumnDescriptor::kExecFixedKind,
                            SQLColumnDescriptor::kNullable, parameter_->GetCount());
}

void SQLRSSCParameterRef::Evaluate() {
    value_.Copy(parameter_->GetValue());
}

void SQLRSSCCompnrParameterRef::Print() {
    PrintAs("CompnrParameterRef");
}

void SQLRSSCReinterpretCast::Estimate(double *subqueryCost, double *evaluationCost) {
    operand_->Estimate(subqueryCost, evaluationCost);
    *evaluationCost += 1;
}

void SQLRSSCReinterpretCast::GetColumnRefs(int levelOffset, int mode,
                                           pSQLRSSCColumnRefList *columnRefs) {
    operand_->GetColumnRefs(levelOffset, mode, columnRefs);
}

void SQLRSSCReinterpretCast::GetColumnDescriptor(SQLColumnDescriptor *descriptor) {
    SQLColumnDescriptor operand;
    operand_->GetColumnDescriptor(&operand);
    *descriptor = SQLColumnDescriptor(nullptr, type_, 0, 0, SQLColumnDescriptor::kSchemaKind,
                                      operand.GetNullability(), 1);
}

int SQLRSSCReinterpretCast::IsNullOnNullifiedCols(int level,
                                                  List<Interval<int>> *nullifiedColumns) {
    return operand_->IsNullOnNullifiedCols(level, nullifiedColumns);
}

void SQLRSSCReinterpretCast::Optimize() {
    operand_->Optimize();
}

SQLValueStore *SQLRSSCReinterpretCast::Bind(SQLRSPrepareContext *context) {
    operandStore_ = operand_->Bind(context);
    return &value_;
}

void SQLRSSCReinterpretCast::Evaluate() {
    operand_->Evaluate();
    if (operandStore_->IsNull()) {
        value_.SetNull();
        return;
    }
    int64_t number = 0;
    switch (operandStore_->GetType()) {
        case ZSQL_INTEGER:
            number = operandStore_->GetInteger();
            break;
        case ZSQL_REAL: {
            // Truncated toward zero; a value no 64-bit integer holds (NaN among them) is out of
            // range for every target.
            const double real = operandStore_->GetReal();
            if (!(real > -9223372036854775808.0 && real < 9223372036854775808.0))
                throw SQLExDEDatetimeFieldOverflow();
            number = static_cast<int64_t>(real);
            break;
        }
        default:
            SQL_INTERNAL_ERROR("Unexpected type %d", operandStore_->GetType());
    }
    switch (type_) {
        case ZSQL_DATE:
            if (number > 3652059 || number < INT32_MIN) throw SQLExDEDatetimeFieldOverflow();
            value_.SetDate(static_cast<int32_t>(number));
            break;
        case ZSQL_TIMESTAMP:
            value_.SetTimestamp(number);
            break;
        case ZSQL_INTERVAL_DAYS:
            if (number > INT32_MAX || number < INT32_MIN) throw SQLExDEDatetimeFieldOverflow();
            value_.SetIntervalDays(static_cast<int32_t>(number));
            break;
        case ZSQL_INTERVAL_SECONDS:
            value_.SetIntervalSeconds(number);
            break;
        default:
            SQL_INTERNAL_ERROR("Unexpected type %d", type_);
    }
}

void SQLRSSCReinterpretCast::Reset() {
    operand_->Reset();
}

SQLRSSCValueExpr *SQLRSSCReinterpretCast::CRefs2ParameterRefs(int level, intList *columnIds,
                                                              List<SQLParameter *> *parameters) {
    operand_ = operand_->CRefs2ParameterRefs(level, columnIds, parameters);
    return this;
}

// ---- scalar subquery ----

void SQLRSSCScalarSubquery::Estimate(double *subqueryCost, double *evaluationCost) {
    SQLIsVariableVisitor visitor;
    Accept(&visitor);
    *subqueryCost = visitor.GetResult() == 1 ? 100 : 1;
    *evaluationCost = 0;
}

void SQLRSSCScalarSubquery::GetColumnRefs(int levelOffset, int mode,
                                          pSQLRSSCColumnRefList *columnRefs) {
    subquery_->GetColumnRefs(levelOffset + 1, mode, columnRefs);
}

void SQLRSSCScalarSubquery::GetColumnDescriptor(SQLColumnDescriptor *descriptor) {
    const SQLColumnDescriptor *column = subquery_->GetColumnDescriptor(0);
    *descriptor =
        SQLColumnDescriptor(nullptr, column->GetType(), column->GetLength(), column->IsMultibyte(),
                            column->GetKind(), SQLColumnDescriptor::kNullable, column->GetDepth());
}

int SQLRSSCScalarSubquery::IsNullOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    return subquery_->RejectsAllOnNullifiedCols(level + 1, nullifiedColumns) ? 2 : 4;
}

void SQLRSSCScalarSubquery::Optimize() {
    subquery_ = ::Optimize(subquery_);
}

SQLValueStore *SQLRSSCScalarSubquery::Bind(SQLRSPrepareContext *context) {
    subquery_->Prepare(context);
    SQLIsVariableVisitor visitor;
    Accept(&visitor);
    constant_ = visitor.GetResult() == 1 ? 0 : 1;
    state_ = 0;
    return &value_;
}

void SQLRSSCScalarSubquery::Evaluate() {
    if (constant_ && state_ == 1) return;
    if (constant_ && state_ == 2) throw SQLExCardinalityViolation();
    try {
        subquery_->Exec();
        if (subquery_->Fetch()) {
            value_.Copy(*subquery_->GetValueStoreAddr(0));
            if (subquery_->Fetch()) {
                state_ = 2;
                throw SQLExCardinalityViolation();
            }
        } else {
            SQLColumnDescriptor column;
            GetColumnDescriptor(&column);
            if (column.GetDepth() > 1) {
                value_.SetArray(column.GetDepth());
                for (int i = 0; i < column.GetDepth(); ++i) value_.GetElement(i).SetNull();
            } else {
                value_.SetNull();
            }
        }
    } catch (...) {
        subquery_->Break();
        throw;
    }
    state_ = 1;
    subquery_->Break();
}

SQLRSSCValueExpr *SQLRSSCScalarSubquery::CRefs2ParameterRefs(int level, intList *columnIds,
                                                             List<SQLParameter *> *parameters) {
    subquery_->CRefs2ParameterRefs(level + 1, columnIds, parameters);
    return this;
}
