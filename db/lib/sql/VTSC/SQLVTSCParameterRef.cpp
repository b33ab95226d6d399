/*
 * Lets contexts in a statement agree on the type of a parameter through the references to it. The
 * type and the loose numeric flag live in the shared parameter, not in the reference, so a Cast
 * through one reference is seen by its clones and by the runtime expression. The order of casts
 * therefore matters.
 */
#include "db/lib/sql/VTSC/SQLVTSCParameterRef.h"

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"

// For example, an untyped parameter cast to REAL with conversion allowed becomes a loose REAL. A
// later cast to INTEGER narrows it, and REAL with conversion allowed then leaves it INTEGER, while
// REAL without conversion raises 42T13.
SQLVTSCValueExpr *SQLVTSCParameterRef::Cast(int type, int allowConversion) {
    int current = parameter_->GetType();
    if (current == ZSQL_UNDEFINED) {
        parameter_->SetType(type);
        parameter_->SetStringLength(0);
        parameter_->SetCount(1);
        parameter_->SetLooseNumericType(allowConversion);
    } else if (current == type) {
        // A strict request pins the type: the flag is set only while the parameter is untyped, so
        // once cleared here it stays cleared and a REAL can no longer narrow.
        if (!allowConversion) parameter_->SetLooseNumericType(0);
    } else if (parameter_->IsLooseNumericType() && type == ZSQL_INTEGER && current == ZSQL_REAL) {
        parameter_->SetType(ZSQL_INTEGER);
        parameter_->SetStringLength(0);
        parameter_->SetCount(1);
        if (!allowConversion) parameter_->SetLooseNumericType(0);
    } else if (!(allowConversion && type == ZSQL_REAL && current == ZSQL_INTEGER)) {
        String text("Type conflict on parameter. Parameter type is ");
        text += SQLUtil::TypeName(current);
        text += ", type ";
        text += SQLUtil::TypeName(type);
        text += " expected";
        throw SQLExSyntaxError("42T13", text, lineNumber);
    }
    return this;
}

SQLVTSCValueExpr *SQLVTSCParameterRef::Clone() {
    SQLVTSCParameterRef *clone = new SQLVTSCParameterRef(parameter_);
    clone->lineNumber = lineNumber;
    return clone;
}

SQLRSSCValueExpr *SQLVTSCParameterRef::CreateRSSC() {
    return new SQLRSSCParameterRef(parameter_);
}

void SQLVTSCParameterRef::AddTypes(SQLTypeSet &set) {
    // The set does not shrink once the parameter has a type; a conflict shows up in Cast instead.
    set.Add(ZSQL_INTEGER | ZSQL_STRING | ZSQL_REAL | ZSQL_DATE | ZSQL_TIMESTAMP |
            ZSQL_INTERVAL_DAYS | ZSQL_INTERVAL_SECONDS | ZSQL_RAW);
}

void SQLVTSCParameterRef::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "ParameterRef(";
    parameter_->Print();
    trace << ")";
}

int SQLVTSCParameterRef::IsEqualTo(SQLVTSCParameterRef *other) {
    return other->parameter_->GetId() == parameter_->GetId();
}
