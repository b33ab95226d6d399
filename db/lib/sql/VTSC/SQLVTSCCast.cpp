/*
 * Checks a CAST against a table of type pairs and builds its runtime expression. Name resolution
 * and the checks work through the operand; Cast then decides whether the node stays in the tree or
 * gives way to its operand, and CreateRSSC turns a node that stayed into a runtime cast. A parent
 * must go on with the pointer that Cast returns, since the node may have deleted itself, and for
 * the same reason a node must be created with new.
 */
#include "db/lib/sql/VTSC/SQLVTSCCast.h"

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

namespace {

// Columns of the matrix, by source type.
int SourceColumn(int type) {
    // These numbers index MatrixRow::cells and must keep its order. A type without a column gives
    // -1, which CheckMatrix answers with "not allowed".
    switch (type) {
        case ZSQL_INTEGER:
            return 0;
        case ZSQL_STRING:
            return 1;
        case ZSQL_REAL:
            return 2;
        case ZSQL_DATE:
            return 3;
        case ZSQL_TIMESTAMP:
            return 4;
        case ZSQL_INTERVAL_DAYS:
            return 5;
        case ZSQL_INTERVAL_SECONDS:
            return 6;
        case ZSQL_RAW:
            return 7;
        case ZSQL_ML_STRING:
            return 8;
        default:
            return -1;
    }
}

constexpr char A = 0;  // allowed
constexpr char S = 1;  // not supported
constexpr char N = 2;  // not allowed

struct MatrixRow {
    int target;
    char cells[9];  // INTEGER STRING REAL DATE TIMESTAMP IDAYS ISECONDS RAW MLSTRING
};

// INTEGER to STRING reads row STRING, column 0, and finds A: allowed. DATE to INTEGER reads row
// INTEGER, column 3, and finds N. A target without a row, such as an interval, is not allowed
// either.
constexpr MatrixRow kMatrix[] = {
    {ZSQL_INTEGER, {A, A, S, N, N, S, S, N, N}},   {ZSQL_STRING, {A, S, S, S, S, S, S, S, S}},
    {ZSQL_REAL, {S, S, A, N, N, N, N, N, N}},      {ZSQL_DATE, {N, S, N, A, A, N, N, N, N}},
    {ZSQL_TIMESTAMP, {N, S, N, A, A, N, N, N, N}}, {ZSQL_RAW, {N, S, N, N, N, N, N, S, N}},
};

}  // namespace

const char *SQLVTSCCast::CheckMatrix(int target, int source) {
    int column = SourceColumn(source);
    if (column < 0) return "not allowed";
    for (const MatrixRow &row : kMatrix) {
        if (row.target != target) continue;
        switch (row.cells[column]) {
            case A:
                return nullptr;
            case S:
                return "not supported";
            default:
                return "not allowed";
        }
    }
    return "not allowed";
}

SQLVTSCCast::SQLVTSCCast(SQLVTSCValueExpr *operand, int type, int length, int fixedLength)
    : operand_(operand) {
    target_.type = type;
    target_.length = length;
    target_.fixedLength = fixedLength;
}

SQLVTSCCast::SQLVTSCCast(SQLVTSCValueExpr *operand, int type) : SQLVTSCCast(operand, type, 0, 1) {}

SQLVTSCCast::~SQLVTSCCast() {
    delete operand_;
}

SQLVTSCValueExpr *SQLVTSCCast::Cast(int type, int allowConversion) {
    if (operand_->IsParameterRef()) {
        // The cast only types the parameter; the type asked of the cast is then asked of the
        // typed parameter, which refuses a type it cannot take (42T13), so that a DATE parameter
        // is never taken for a text, a timestamp or a number.
        // A parameter reference casts to itself, so the node stays whole when the second cast
        // fails.
        operand_ = operand_->Cast(target_.type, 0);
        if (type != target_.type) operand_ = operand_->Cast(type, allowConversion);
        SQLVTSCValueExpr *result = operand_;
        // The destructor deletes operand_, so it is cleared first to let the operand outlive the
        // node. After the delete only the local pointer may be used.
        operand_ = nullptr;
        delete this;
        return result;
    }
    SQLTypeSet types = operand_->GetTypes();
    types.PreferNumeric();
    int32_t source = 0;
    if (!types.SingleTypeWithPromotion(source))
        throw SQLExSyntaxError("42T11", "Type conflict on cast expression.", operand_->lineNumber);
    // STRING and RAW go on to the matrix even when source and target agree, since removing a
    // STRING cast would lose its declared length. Their same-type cells hold S, so such a cast is
    // refused as not supported.
    if (source == target_.type && source != ZSQL_STRING && source != ZSQL_RAW) {
        SQLVTSCValueExpr *result = operand_->Cast(target_.type, 0);
        operand_ = nullptr;
        delete this;
        return result;
    }
    if (const char *refusal = CheckMatrix(target_.type, source)) {
        String text("Type conflict on cast expression: Cast from ");
        text += SQLUtil::TypeName(source);
        text += " to ";
        if (target_.type == ZSQL_STRING) {
            text += target_.fixedLength ? "CHAR(" : "VARCHAR(";
            text += SQLUtil::IntToText(target_.length);
            text += ")";
        } else {
            text += SQLUtil::TypeName(target_.type);
        }
        text += " ";
        text += refusal;
        throw SQLExSyntaxError("42T11", text, lineNumber);
    }
    // Pins an operand with several possible types to the one the matrix was asked about: {INTEGER,
    // STRING} prefers the numeric type, so the operand becomes an INTEGER.
    operand_ = operand_->Cast(source, 1);
    return this;
}

SQLVTSCValueExpr *SQLVTSCCast::Clone() {
    SQLVTSCValueExpr *operand = operand_->Clone();
    SQLVTSCCast *clone;
    // The copied operand has no owner until the constructor has run, hence the delete when the
    // allocation fails.
    try {
        clone = new SQLVTSCCast(operand, target_.type, target_.length, target_.fixedLength);
    } catch (...) {
        delete operand;
        throw;
    }
    clone->lineNumber = lineNumber;
    return clone;
}

SQLRSSCValueExpr *SQLVTSCCast::CreateRSSC() {
    SQLRSSCCast *cast = new SQLRSSCCast(target_);
    try {
        cast->AddArgument(operand_->CreateRSSC());
    } catch (...) {
        delete cast;
        throw;
    }
    return cast;
}

void SQLVTSCCast::AddTypes(SQLTypeSet &set) {
    // The answer does not depend on the operand; whether its type can be converted is settled only
    // in Cast.
    set.Add(target_.type);
}

void SQLVTSCCast::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "CAST(";
    operand_->Print();
    trace << " AS ";
    target_.Print();
    trace << ")";
}

void SQLVTSCCast::MapColumnIds(int level, SQLColumnIdMappingList *shifts) {
    operand_->MapColumnIds(level, shifts);
}

SQLVTSCValueExpr *SQLVTSCCast::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo,
                                                   int flags, SQLWhereUsedFunc whereUsed,
                                                   int rejectCombined) {
    operand_ = operand_->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed, 0);
    return this;
}

int SQLVTSCCast::IsConstant() {
    return operand_->IsConstant();
}

int SQLVTSCCast::IsEqualTo(SQLVTSCCast *other) {
    // CHAR(3) and VARCHAR(3) agree in type and length and differ only in the fixed-length flag, so
    // the flag must be compared too.
    return other->target_.type == target_.type && other->target_.length == target_.length &&
           other->target_.fixedLength == target_.fixedLength &&
           ExprEqual(other->operand_, operand_);
}

void SQLVTSCCast::CheckTypes() {
    operand_->CheckTypes();
}

void SQLVTSCCast::CheckArrays() {
    // A single value has depth 1, not 0.
    if (operand_->GetDepth() != 1)
        throw SQLExSyntaxError("42I50", "Array value not allowed in CAST function", lineNumber);
}
