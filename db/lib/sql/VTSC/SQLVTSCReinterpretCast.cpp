/*
 * Implements a node that presents its single owned operand under another type. Name resolution,
 * column id mapping and type checks are passed down to the operand, while Cast and AddTypes answer
 * from type_ alone. CreateRSSC first builds the operand's runtime expression and then puts the
 * runtime cast node around it.
 */
#include "db/lib/sql/VTSC/SQLVTSCReinterpretCast.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"

SQLVTSCReinterpretCast::~SQLVTSCReinterpretCast() {
    delete operand_;
}

SQLVTSCReinterpretCast *SQLVTSCReinterpretCast::Wrap(int type, SQLVTSCValueExpr *operand) {
    SQLVTSCReinterpretCast *node = new SQLVTSCReinterpretCast(type, operand);
    // The operand must not be null, since its line is read here.
    node->lineNumber = operand->lineNumber;
    return node;
}

SQLVTSCValueExpr *SQLVTSCReinterpretCast::Cast(int type, int allowConversion) {
    if (type == type_) return this;
    SQL_INTERNAL_ERROR("SQLVTSCReinterpretCast::Cast() called");
}

SQLVTSCValueExpr *SQLVTSCReinterpretCast::Clone() {
    // The operand's clone belongs to no node until the constructor call below succeeds, so a
    // failure there has to delete it explicitly.
    SQLVTSCValueExpr *operand = operand_->Clone();
    SQLVTSCReinterpretCast *clone;
    try {
        clone = new SQLVTSCReinterpretCast(type_, operand);
    } catch (...) {
        delete operand;
        throw;
    }
    clone->lineNumber = lineNumber;
    return clone;
}

SQLRSSCValueExpr *SQLVTSCReinterpretCast::CreateRSSC() {
    SQLRSSCValueExpr *operand = operand_->CreateRSSC();
    try {
        return new SQLRSSCReinterpretCast(operand, type_);
    } catch (...) {
        // The runtime operand has no owner yet when creating the cast node fails.
        delete operand;
        throw;
    }
}

void SQLVTSCReinterpretCast::AddTypes(SQLTypeSet &set) {
    set.Add(type_);
}

void SQLVTSCReinterpretCast::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "ReinterpretCast(";
    operand_->Print();
    trace << ",";
    trace.WriteValueType(type_);
    trace << ")";
}

void SQLVTSCReinterpretCast::MapColumnIds(int level, SQLColumnIdMappingList *shifts) {
    operand_->MapColumnIds(level, shifts);
}

SQLVTSCValueExpr *SQLVTSCReinterpretCast::MapColumnNamesToIds(SQLVTScope *scope,
                                                              SQLParseInfo *parseInfo, int flags,
                                                              SQLWhereUsedFunc whereUsed,
                                                              int rejectCombined) {
    // Resolution may return a different node, so the result replaces operand_; if it throws, the
    // field keeps its old value.
    operand_ = operand_->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed, 0);
    return this;
}

int SQLVTSCReinterpretCast::IsEqualTo(SQLVTSCReinterpretCast *other) {
    return other->type_ == type_ && ExprEqual(other->operand_, operand_);
}

void SQLVTSCReinterpretCast::CheckTypes() {
    operand_->CheckTypes();
}
